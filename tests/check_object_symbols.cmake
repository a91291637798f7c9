# SPDX-License-Identifier: MIT
# Fails unless OBJECT defines a global symbol containing ALLOWED and no
# global code besides. Run on the object built for AVX2: a shared (inline,
# weak) function defined there could be picked by the linker for callers on
# CPUs without AVX2. Data the compiler or a sanitizer adds (a personality
# routine's pointer, ODR markers) is no code and may be shared.
execute_process(COMMAND ${NM} -g --defined-only ${OBJECT} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECT}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found 0)
foreach(line IN LISTS lines)
  if(line MATCHES "${ALLOWED}")
    math(EXPR found "${found} + 1")
  elseif(line MATCHES " [TWi] ")
    message(SEND_ERROR "defines global code besides its own: ${line}")
  endif()
endforeach()
if(found EQUAL 0)
  message(FATAL_ERROR "no symbol matching ${ALLOWED} in ${OBJECT}")
endif()
