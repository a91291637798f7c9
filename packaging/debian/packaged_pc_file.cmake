# SPDX-License-Identifier: MIT
# Run by CPack once it has staged the files of the Debian packages and before
# it makes them (CPACK_PRE_BUILD_SCRIPTS): puts the .pc file that names the
# packages' prefix (/usr) in place of the relocatable tree's, which finds the
# prefix from its own folder (cmake/kiv_package.cmake says why).
set(staged ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_KIV_STAGED_PC_FILE})
# A staged file elsewhere would ship the other .pc without a word.
if(NOT EXISTS ${staged})
  message(FATAL_ERROR "no staged pkg-config file at ${staged}")
endif()
file(COPY_FILE ${CPACK_KIV_PACKAGED_PC_FILE} ${staged})
