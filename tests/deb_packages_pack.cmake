# SPDX-License-Identifier: MIT
# Packs the build with CPack into Debian packages, once for every test that
# checks them (the CTest fixture deb_packages: lintian, and the example host
# built against them). They stay in PACKAGE_DIR until the next run packs
# again, for a look after a failure and for ./scripts/test, which installs
# them with ./scripts/install-package. Run by CTest with
#   -DBUILD_DIR -DPACKAGE_DIR -DCPACK
file(REMOVE_RECURSE ${PACKAGE_DIR})
execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${PACKAGE_DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed (${status}):\n${out}\n${err}")
endif()
file(GLOB packages ${PACKAGE_DIR}/*.deb ${PACKAGE_DIR}/*.ddeb)
if(NOT packages)
  message(FATAL_ERROR "cpack made no package:\n${out}")
endif()
# What CPack staged the packages in is of no use to the tests.
file(REMOVE_RECURSE ${PACKAGE_DIR}/_CPack_Packages)
