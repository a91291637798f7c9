# SPDX-License-Identifier: MIT
# How packaging/debian/fix_packages.cmake treats a package that names one of
# its dependencies twice, as dpkg-shlibdeps makes it do when the build machine
# has the kit's runtime package installed: a small package per case, with the
# Depends field given, goes through the script as CPack hands it over, and
# the field it leaves (or the error it stops with) is checked. Run by CTest
# with
#   -DSCRIPT -DWORK_DIR -DDPKG_DEB
file(REMOVE_RECURSE ${WORK_DIR})

# Each case: its name, the Depends field packed, then the field expected
# after the script, or ERROR: and a part of the message it stops with.
set(pin "libkiv-x32-0.1 (= 0.1.0-1)")
set(runtimes "libc6 (>= 2.34), libstdc++6 (>= 12)")
set(cases
  "a repeat the pin satisfies is dropped"
  "${pin}, ${runtimes}, libkiv-x32-0.1 (>= 0.1.0-1)"
  "${pin}, ${runtimes}"

  "an unversioned repeat is dropped"
  "${pin}, libkiv-x32-0.1, ${runtimes}"
  "${pin}, ${runtimes}"

  "every repeat goes, the first mention stays"
  "${pin}, libkiv-x32-0.1 (>= 0.1.0), ${runtimes}, libkiv-x32-0.1 (<< 0.2)"
  "${pin}, ${runtimes}"

  "a field without repeats is left as it is"
  "${pin}, ${runtimes}, libegl1 | libegl1-mesa"
  "${pin}, ${runtimes}, libegl1 | libegl1-mesa"

  "a repeat of an unpinned package is not the script's to judge"
  "${runtimes}, libc6 (>= 2.36)"
  "${runtimes}, libc6 (>= 2.36)"

  "a repeat the pin contradicts stops the build"
  "${pin}, ${runtimes}, libkiv-x32-0.1 (>= 0.1.5)"
  "ERROR:which that version is not")

set(failures "")
set(index 0)
list(LENGTH cases length)
while(index LESS length)
  math(EXPR packed_at "${index} + 1")
  math(EXPR expected_at "${index} + 2")
  list(GET cases ${index} name)
  list(GET cases ${packed_at} packed)
  list(GET cases ${expected_at} expected)
  math(EXPR index "${index} + 3")
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(root ${WORK_DIR}/${folder}/root)
  set(package ${WORK_DIR}/${folder}/artifact-scan_0.1.0-1_all.deb)
  file(MAKE_DIRECTORY ${root}/DEBIAN ${root}/usr/share/doc/artifact-scan)
  file(WRITE ${root}/usr/share/doc/artifact-scan/copyright "MIT\n")
  file(WRITE ${root}/DEBIAN/control
    "Package: artifact-scan\nVersion: 0.1.0-1\nArchitecture: all\n"
    "Maintainer: Tests <tests@example.invalid>\nDepends: ${packed}\n"
    "Description: a package for the test\n a package for the test\n")
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${root} ${package}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: packing the test package failed:\n${err}")
  endif()
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND ${CMAKE_COMMAND} -DCPACK_PACKAGE_FILES=${package}
      -DCPACK_TOPLEVEL_DIRECTORY=${WORK_DIR}/${folder} -P ${SCRIPT}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected MATCHES "^ERROR:(.*)")
    set(message "${CMAKE_MATCH_1}")
    if(status EQUAL 0 OR NOT err MATCHES "${message}")
      string(APPEND failures "${name}: the script exited ${status}, not with the error '${message}':\n${err}\n")
    endif()
    continue()
  endif()
  if(NOT status EQUAL 0)
    string(APPEND failures "${name}: the script failed (${status}):\n${err}\n")
    continue()
  endif()
  execute_process(COMMAND ${DPKG_DEB} --field ${package} Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT depends STREQUAL expected)
    string(APPEND failures "${name}: Depends is\n  ${depends}\nnot\n  ${expected}\n")
  endif()
endwhile()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
