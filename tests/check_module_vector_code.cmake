# SPDX-License-Identifier: MIT
# Fails unless WITHOUT holds no instruction on 256-bit (ymm) registers and
# WITH holds some. Run on the test-only module built with the baseline pixel
# passes alone (WITHOUT) and on the module that ships (WITH): the tests that
# load the first one then really run the baseline, and the check can tell.
foreach(variable OBJDUMP WITHOUT WITH)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

# count_ymm(file out): how many disassembled lines name a ymm register.
function(count_ymm file out)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${file}")
  endif()
  string(REGEX MATCHALL "%ymm[0-9]+" uses "${listing}")
  list(LENGTH uses count)
  set(${out} ${count} PARENT_SCOPE)
endfunction()

count_ymm(${WITHOUT} without)
count_ymm(${WITH} with)
if(without GREATER 0)
  message(FATAL_ERROR "${WITHOUT} uses ymm registers ${without} times: it runs more than the baseline")
endif()
if(with EQUAL 0)
  message(FATAL_ERROR "${WITH} uses no ymm register: this check cannot tell the versions apart")
endif()
message(STATUS "the baseline module has no 256-bit code; the shipped one has ${with} uses")
