# SPDX-License-Identifier: MIT
# Run as a script (cmake -P): writes OUTPUT, a header that defines the text
# of INPUT as `inline constexpr char SYMBOL[]`, so sources compiled at run
# time (GLSL for OpenGL) live in files of their own and still ship inside
# the library.
file(READ "${INPUT}" text)
string(FIND "${text}" ")kiv_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )kiv_text\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#pragma once\n\n"
  "inline constexpr char ${SYMBOL}[] = R\"kiv_text(${text})kiv_text\";\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
