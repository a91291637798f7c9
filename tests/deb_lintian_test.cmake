# SPDX-License-Identifier: MIT
# The Debian packages as a packager checks them: packs the build with CPack
# and runs lintian on every package made, debug symbols too. Fails on any
# error lintian reports; its warnings and notes are printed. Run by CTest with
#   -DBUILD_DIR -DWORK_DIR -DCPACK -DLINTIAN
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${out}\n${err}")
endif()
file(GLOB packages ${WORK_DIR}/*.deb ${WORK_DIR}/*.ddeb)
if(NOT packages)
  message(FATAL_ERROR "cpack made no package:\n${out}")
endif()

# lintian refuses to run as root unless told that it may.
execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_root)
if(user STREQUAL "0")
  set(as_root --allow-root)
endif()
execute_process(COMMAND ${LINTIAN} ${as_root} --fail-on error --display-level ">=info" ${packages}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
list(LENGTH packages count)
message("lintian on ${count} packages:\n${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian found errors (exit status ${status})")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
