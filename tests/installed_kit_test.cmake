# SPDX-License-Identifier: MIT
# The kit as a host developer meets it: installs the build into a fresh
# prefix (KIT=install), or unpacks the Debian packages CPack made of it
# (deb_packages_pack.cmake, the CTest fixture deb_packages) into a throwaway
# root (KIT=deb, with -DPACKAGE_DIR, -DDPKG_DEB, -DREADELF and
# -DRUNTIME_PACKAGE); builds examples/minimal_host against it
# with find_package and the build's own compiler and flags, runs it and
# checks what it prints; builds it again with pkg-config's flags alone and
# runs that; then moves the prefix and runs the installed tool from its new
# place. Run by CTest with
#   -DKIT -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DGENERATOR -DMAKE_PROGRAM
#   -DCXX_COMPILER -DCXX_FLAGS -DLINKER_FLAGS -DBUILD_TYPE -DLIBDIR -DBINDIR
#   -DVERSION [-DEXECUTABLE_SUFFIX] [-DTOOL] [-DPKG_CONFIG]
# and, for a cross build, -DTOOLCHAIN and -DEMULATOR (its arguments joined by |).

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(KIT STREQUAL "deb")
  # The packages Debian would split the kit into, and the debug symbols of
  # each one with binaries.
  set(binary_packages ${RUNTIME_PACKAGE} libkiv-x32-dev)
  set(debug_packages ${RUNTIME_PACKAGE})
  if(TOOL)
    list(APPEND binary_packages artifact-scan)
    list(APPEND debug_packages artifact-scan)
  endif()
  set(expected_files)
  foreach(name IN LISTS binary_packages)
    list(APPEND expected_files ${name}.deb)
  endforeach()
  foreach(name IN LISTS debug_packages)
    list(APPEND expected_files ${name}-dbgsym.ddeb)
  endforeach()
  file(GLOB made RELATIVE ${PACKAGE_DIR} ${PACKAGE_DIR}/*.deb ${PACKAGE_DIR}/*.ddeb)
  list(TRANSFORM made REPLACE "_[^_]+_[^_]+(\\.d?deb)$" "\\1")
  list(SORT made)
  list(SORT expected_files)
  if(NOT made STREQUAL expected_files)
    message(FATAL_ERROR "cpack made ${made}, not ${expected_files}")
  endif()

  # field(VAR PACKAGE FIELD): a control field of the package named.
  function(field variable name field_name)
    file(GLOB package ${PACKAGE_DIR}/${name}_*.deb)
    run("reading ${name}" ${DPKG_DEB} --field ${package} ${field_name})
    set(${variable} "${output}" PARENT_SCOPE)
  endfunction()
  set(exact "\\(= ${VERSION}-[0-9]+\\)")
  field(depends ${RUNTIME_PACKAGE} Depends)
  if(NOT depends MATCHES "libc6" OR NOT depends MATCHES "libstdc\\+\\+6")
    message(FATAL_ERROR "${RUNTIME_PACKAGE} depends on '${depends}', not on the C and C++ runtimes")
  endif()
  field(depends libkiv-x32-dev Depends)
  if(NOT depends MATCHES "^${RUNTIME_PACKAGE} ${exact}")
    message(FATAL_ERROR "libkiv-x32-dev depends on '${depends}', not on this version of ${RUNTIME_PACKAGE}")
  endif()
  if(TOOL)
    field(depends artifact-scan Depends)
    if(NOT depends MATCHES "^${RUNTIME_PACKAGE} ${exact}, .*libstdc\\+\\+6")
      message(FATAL_ERROR "artifact-scan depends on '${depends}', not on this version of ${RUNTIME_PACKAGE} "
                          "and the C++ runtime")
    endif()
    field(recommends artifact-scan Recommends)
    foreach(driver libegl-mesa0 libgl1-mesa-dri mesa-vulkan-drivers)
      if(NOT recommends MATCHES "(^|, )${driver}(,|\n)")
        message(FATAL_ERROR "artifact-scan recommends '${recommends}', without ${driver}")
      endif()
    endforeach()
  endif()
  # Other packages' dpkg-shlibdeps learn which package has the library.
  file(GLOB runtime_deb ${PACKAGE_DIR}/${RUNTIME_PACKAGE}_*.deb)
  run("reading the shlibs file" ${DPKG_DEB} --info ${runtime_deb} shlibs)
  if(NOT output MATCHES "^libkiv_x32 [0-9.]+ ${RUNTIME_PACKAGE} \\(>= ${VERSION}")
    message(FATAL_ERROR "${RUNTIME_PACKAGE} declares the shared library as '${output}'")
  endif()

  foreach(name IN LISTS binary_packages)
    file(GLOB package ${PACKAGE_DIR}/${name}_*.deb)
    run("unpacking ${name}" ${DPKG_DEB} --extract ${package} ${WORK_DIR}/root)
  endforeach()
  foreach(name IN LISTS debug_packages)
    file(GLOB package ${PACKAGE_DIR}/${name}-dbgsym_*.ddeb)
    run("unpacking ${name}-dbgsym" ${DPKG_DEB} --extract ${package} ${WORK_DIR}/debug)
  endforeach()
  # Every binary is stripped, and its symbols are in the debug package, under
  # the build id a debugger looks it up by.
  set(expected_binaries libkiv_x32.so.${VERSION} plugin_kiv_as_x32.so ${TOOL})
  file(GLOB_RECURSE elf_files ${WORK_DIR}/root/usr/bin/* ${WORK_DIR}/root/usr/lib/*.so*)
  set(checked)
  foreach(binary IN LISTS elf_files)
    if(IS_SYMLINK ${binary})
      continue()
    endif()
    get_filename_component(name ${binary} NAME)
    list(APPEND checked ${name})
    run("reading ${name}" ${READELF} --sections --notes ${binary})
    if(output MATCHES "\\.debug_info|\\.symtab")
      message(FATAL_ERROR "${binary} is not stripped")
    endif()
    if(NOT output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
      message(FATAL_ERROR "${binary} has no build id")
    endif()
    set(symbols ${WORK_DIR}/debug/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
    if(NOT EXISTS ${symbols})
      message(FATAL_ERROR "no debug symbols for ${binary} (${symbols})")
    endif()
    run("reading the debug symbols of ${name}" ${READELF} --sections ${symbols})
    if(NOT output MATCHES "\\.debug_info|\\.symtab")
      message(FATAL_ERROR "${symbols} holds no symbols")
    endif()
  endforeach()
  list(SORT checked)
  list(SORT expected_binaries)
  if(NOT checked STREQUAL expected_binaries)
    message(FATAL_ERROR "the packages hold the binaries ${checked}, not ${expected_binaries}")
  endif()
  set(prefix ${WORK_DIR}/root/usr)
else()
  set(prefix ${WORK_DIR}/prefix)
  run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()

# A cross build searches packages only under the target's root; it is told
# where the kit is. A native build must find it by the prefix alone.
if(TOOLCHAIN)
  set(find_kit -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -Dkiv_x32_DIR=${prefix}/${LIBDIR}/cmake/kiv_x32)
else()
  set(find_kit -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
               -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
endif()
run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/minimal_host -B ${WORK_DIR}/example
  -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  ${find_kit})
# The package found must be the one just installed, not one elsewhere.
file(STRINGS ${WORK_DIR}/example/CMakeCache.txt found REGEX "^kiv_x32_DIR:")
string(REGEX REPLACE "^kiv_x32_DIR:[A-Z]+=" "" found "${found}")
if(NOT found STREQUAL "${prefix}/${LIBDIR}/cmake/kiv_x32")
  message(FATAL_ERROR "find_package found another kit: ${found}")
endif()
run("building the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/example)

set(example ${WORK_DIR}/example/minimal_host${EXECUTABLE_SUFFIX})
if(EMULATOR)
  # A Windows host ships the DLLs it imports beside itself.
  file(COPY ${prefix}/${BINDIR}/kiv_x32.dll DESTINATION ${WORK_DIR}/example)
  string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
endif()
run("running the example" ${EMULATOR} ${example})
string(REPLACE "\r" "" output "${output}")
# The log line comes from the worker thread, so it may come last.
set(sync_line "sync: 2 artifacts, the first at (10, 3)")
set(log_line "log: *** Artifact found at position: [10 ; 3] - total artifacts: 1 - num frames scanned: 1 ***")
set(async_line "async: 1 artifact at (10, 3), 3 in all")
# The accepted retry hands the frame over once more; when the worker takes
# that scan up before stop(), it finishes it and logs it too.
set(closing_line "log: *** Artifact found at position: [10 ; 3] - total artifacts: 2 - num frames scanned: 2 ***")
string(REGEX MATCHALL "\n" line_ends "${output}")
list(LENGTH line_ends lines)
string(FIND "\n${output}" "\n${closing_line}\n" closing_at)
if(closing_at EQUAL -1)
  set(expected_lines 3)
else()
  set(expected_lines 4)
endif()
foreach(expected sync_line log_line async_line)
  string(FIND "\n${output}" "\n${${expected}}\n" at)
  if(at EQUAL -1 OR NOT lines EQUAL expected_lines)
    message(FATAL_ERROR "the example host printed\n${output}\ninstead of these three lines, in any order:\n"
                        "${sync_line}\n${log_line}\n${async_line}\n(and perhaps\n${closing_line})")
  endif()
endforeach()

# The same host built with pkg-config's flags alone. The compiler chooses
# the language level, not the .pc file; outside the system's folders the
# program finds the library through the run path it is linked with.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --modversion kiv_x32)
  if(NOT output STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config reports version ${output}")
  endif()
  run("pkg-config" ${PKG_CONFIG} --variable=plugin kiv_x32)
  string(STRIP "${output}" plugin)
  if(NOT EXISTS "${plugin}")
    message(FATAL_ERROR "pkg-config names the module ${plugin}, which is not there")
  endif()
  run("pkg-config" ${PKG_CONFIG} --cflags kiv_x32)
  separate_arguments(cflags UNIX_COMMAND "${output}")
  if(output MATCHES "-std=")
    message(FATAL_ERROR "pkg-config's Cflags choose the language level: ${output}")
  endif()
  run("pkg-config" ${PKG_CONFIG} --libs kiv_x32)
  separate_arguments(libs UNIX_COMMAND "${output}")
  run("pkg-config" ${PKG_CONFIG} --variable=libdir kiv_x32)
  string(STRIP "${output}" libdir)
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
  set(pkg_config_example ${WORK_DIR}/minimal_host_pkg_config)
  run("building the example with pkg-config" ${CXX_COMPILER} -std=c++20 ${cxx_flags} ${cflags}
    "-DMINIMAL_HOST_PLUGIN=\"${plugin}\"" ${SOURCE_DIR}/examples/minimal_host/main.cpp
    -o ${pkg_config_example} ${linker_flags} ${libs} -Wl,-rpath,${libdir})
  run("running the example built with pkg-config" ${pkg_config_example})
  if(NOT output MATCHES "sync: 2 artifacts, the first at \\(10, 3\\)")
    message(FATAL_ERROR "the example built with pkg-config printed\n${output}")
  endif()
endif()

# Run paths are relative: the tool runs from anywhere the prefix moves to, and
# finds the module and the library there.
if(TOOL)
  file(RENAME ${prefix} ${WORK_DIR}/moved)
  run("the installed tool, moved" ${EMULATOR} ${WORK_DIR}/moved/${BINDIR}/${TOOL} stress --frames 2 --size 8x8 --quiet)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
