# SPDX-License-Identifier: MIT
# The Windows zip (cmake/kiv_package.cmake), packed from this build, unpacked
# and run through the build's emulator (tests/package_zip_test.cmake).
if(WIN32 AND TARGET artifact-scan)
  string(REPLACE ";" "|" kiv_zip_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_test(NAME windows_zip_unpacks_and_runs
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DWORK_DIR=${PROJECT_BINARY_DIR}/Testing/Temporary/windows_zip
      -DCPACK=${CMAKE_CPACK_COMMAND}
      -DOBJDUMP=${CMAKE_OBJDUMP}
      -DVERSION=${PROJECT_VERSION}
      -DEMULATOR=${kiv_zip_emulator}
      -P ${CMAKE_CURRENT_LIST_DIR}/package_zip_test.cmake)
  set_tests_properties(windows_zip_unpacks_and_runs PROPERTIES LABELS slow)
endif()
