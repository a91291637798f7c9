# SPDX-License-Identifier: MIT
# Lists the symbols a built module exports and fails unless they are exactly
# kiv_plugin_create and kiv_plugin_destroy, undecorated.
#   -DLISTER="<tool;args>" -DFORMAT=elf|pe -DMODULE=<file>
execute_process(COMMAND ${LISTER} ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols of ${MODULE}")
endif()

set(exported "")
if(FORMAT STREQUAL "elf")
  # nm -D --defined-only: "<address> <type> <name>"; functions are T.
  string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
    list(APPEND exported "${name}")
  endforeach()
else()
  # objdump -p: the "[Ordinal/Name Pointer] Table" rows, "[   0] name".
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]*\\[[ 0-9]+\\][^\n]*\n)*)" table "${listing}")
  string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" lines "${CMAKE_MATCH_1}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\\[[ 0-9]+\\] " "" name "${line}")
    list(APPEND exported "${name}")
  endforeach()
endif()

list(SORT exported)
set(expected "kiv_plugin_create;kiv_plugin_destroy")
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "${MODULE} exports [${exported}], expected exactly [${expected}]")
endif()
message(STATUS "${MODULE} exports exactly: ${exported}")
