# SPDX-License-Identifier: MIT
# The Debian packages as a packager checks them: runs lintian on every
# package CPack made of the build (deb_packages_pack.cmake, the CTest fixture
# deb_packages), debug symbols too. Fails on any error lintian reports; its
# warnings and notes are printed. Run by CTest with
#   -DPACKAGE_DIR -DLINTIAN
file(GLOB packages ${PACKAGE_DIR}/*.deb ${PACKAGE_DIR}/*.ddeb)
if(NOT packages)
  message(FATAL_ERROR "no package in ${PACKAGE_DIR}")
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
