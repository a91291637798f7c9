# SPDX-License-Identifier: MIT
# The kit as a host developer meets it: installs the build into a fresh
# prefix (KIT=install), or unpacks the Debian packages CPack made of it
# (deb_packages_pack.cmake, the CTest fixture deb_packages) into a throwaway
# root (KIT=deb, with -DPACKAGE_DIR, -DDPKG_DEB, -DREADELF and
# -DRUNTIME_PACKAGE); checks that it ships the example host and the guide;
# builds that example against it with find_package and the build's own
# compiler and flags, runs it and checks what it prints; compiles it as C++17
# and looks for the one error that asks for C++20; builds it again with the
# guide's pkg-config command and runs that; then moves the prefix and runs
# the installed tool from its new place. Run by CTest with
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

# check_example_output(WHAT OUTPUT): fails unless OUTPUT is what the example
# host prints, its lines in any order.
function(check_example_output what output)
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
      message(FATAL_ERROR "${what} printed\n${output}\ninstead of these three lines, in any order:\n"
                          "${sync_line}\n${log_line}\n${async_line}\n(and perhaps\n${closing_line})")
    endif()
  endforeach()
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
  # No package names a dependency twice: dpkg-shlibdeps adds the runtime
  # package once more when the build machine has it installed.
  foreach(name IN LISTS binary_packages)
    field(depends ${name} Depends)
    string(STRIP "${depends}" depends)
    string(REPLACE ", " ";" entries "${depends}")
    set(named)
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^([^ (|]+).*" "\\1" dependency "${entry}")
      list(FIND named ${dependency} at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${name} depends on ${dependency} twice: ${depends}")
      endif()
      list(APPEND named ${dependency})
    endforeach()
  endforeach()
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
# The kit ships the example and the guide in the development package's doc
# folder, and the example is built from there: what ships must build. A
# Windows kit carries neither; its example is the source tree's.
set(dev_doc_dir ${prefix}/share/doc/libkiv-x32-dev)
set(example_source ${dev_doc_dir}/examples/minimal_host)
if(TOOLCHAIN)
  set(example_source ${SOURCE_DIR}/examples/minimal_host)
else()
  foreach(file main.cpp CMakeLists.txt)
    if(NOT EXISTS ${example_source}/${file})
      message(FATAL_ERROR "the kit ships no ${example_source}/${file}")
    endif()
    file(READ ${example_source}/${file} shipped)
    file(READ ${SOURCE_DIR}/examples/minimal_host/${file} source)
    if(NOT shipped STREQUAL source)
      message(FATAL_ERROR "the kit's ${example_source}/${file} is not the source tree's")
    endif()
  endforeach()
  # The guide's links to the example lead to the copy beside it.
  set(guide ${dev_doc_dir}/host.md)
  if(NOT EXISTS ${guide})
    message(FATAL_ERROR "the kit ships no host guide at ${guide}")
  endif()
  file(READ ${guide} text)
  string(REGEX MATCHALL "\\]\\([^)#]*examples/[^)#]+" links "${text}")
  if(NOT links)
    message(FATAL_ERROR "the shipped guide links no example")
  endif()
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\]\\(" "" link "${link}")
    if(NOT EXISTS ${dev_doc_dir}/${link})
      message(FATAL_ERROR "the shipped guide links ${link}, which is not beside it in ${dev_doc_dir}")
    endif()
  endforeach()
endif()

run("configuring the example" ${CMAKE_COMMAND} -S ${example_source} -B ${WORK_DIR}/example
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
check_example_output("the example host" "${output}")

# Without C++20 the kit's headers stop the build with one line that says so,
# the first error, ahead of those that follow from it.
execute_process(COMMAND ${CXX_COMPILER} -std=c++17 -fsyntax-only -I${prefix}/include ${example_source}/main.cpp
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(level_message "the kiv_x32 headers need C\\+\\+20 or later: compile with -std=c\\+\\+20")
string(REGEX MATCHALL "error: [^\n]*${level_message}" level_errors "${err}")
list(LENGTH level_errors level_error_count)
string(REGEX MATCH "error: [^\n]*" first_error "${err}")
if(status EQUAL 0 OR NOT level_error_count EQUAL 1 OR NOT first_error MATCHES "${level_message}")
  message(FATAL_ERROR "the example compiled as C++17 exited ${status}; its first error is not, once, "
                      "the one that asks for C++20:\n${out}${err}")
endif()

# The same host built and run as the guide shows it with pkg-config, by the
# shell: `c++ -std=c++20 main.cpp $(pkg-config --cflags --libs kiv_x32)`,
# then the program given the module's path. The compiler chooses the language
# level, not the .pc file; outside the system's folders the program finds the
# library through the run path it is linked with.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run("pkg-config" ${PKG_CONFIG} --modversion kiv_x32)
  if(NOT output STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config reports version ${output}")
  endif()
  # pc_variable(VAR NAME): a variable of the .pc file as pkg-config prints it.
  function(pc_variable variable name)
    run("pkg-config --variable=${name}" ${PKG_CONFIG} --variable=${name} kiv_x32)
    string(STRIP "${output}" value)
    set(${variable} "${value}" PARENT_SCOPE)
  endfunction()
  set(pc_paths "includedir=include" "libdir=${LIBDIR}" "plugin=${LIBDIR}/kiv_x32/plugin_kiv_as_x32.so")
  if(KIT STREQUAL "deb")
    # The packages install under /usr and nowhere else, so their .pc file
    # names plain paths there, not ones through its own folder
    # (/usr/LIB/pkgconfig/../../../include), which pkg-config cannot tell for
    # the system folders they are.
    foreach(pair IN LISTS pc_paths)
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 name)
      list(GET pair 1 path)
      pc_variable(value ${name})
      if(NOT value STREQUAL "/usr/${path}")
        message(FATAL_ERROR "the packages' pkg-config file has ${name} ${value}, not /usr/${path}")
      endif()
    endforeach()
    # Unpacked into a throwaway root, the packages are found as a sysroot's.
    set(ENV{PKG_CONFIG_SYSROOT_DIR} ${WORK_DIR}/root)
  endif()
  # Wherever the kit is, the .pc file leads to its files.
  foreach(pair IN LISTS pc_paths)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 path)
    pc_variable(value ${name})
    if(NOT EXISTS "${value}")
      message(FATAL_ERROR "pkg-config names the ${name} ${value}, which is not there")
    endif()
    file(REAL_PATH "${value}" found)
    file(REAL_PATH "${prefix}/${path}" expected)
    if(NOT found STREQUAL expected)
      message(FATAL_ERROR "pkg-config names the ${name} ${value}, not ${prefix}/${path}")
    endif()
  endforeach()
  run("pkg-config" ${PKG_CONFIG} --cflags --libs kiv_x32)
  if(output MATCHES "-std=")
    message(FATAL_ERROR "pkg-config's Cflags choose the language level: ${output}")
  endif()
  if(KIT STREQUAL "deb" AND output MATCHES "/\\.\\.?/")
    message(FATAL_ERROR "pkg-config prints paths through . or ..: ${output}")
  endif()
  set(pkg_config_example ${WORK_DIR}/minimal_host_pkg_config)
  run("building the example with pkg-config" sh -c
    "'${CXX_COMPILER}' -std=c++20 ${CXX_FLAGS} '${example_source}/main.cpp' $('${PKG_CONFIG}' --cflags --libs kiv_x32) ${LINKER_FLAGS} -Wl,-rpath,$('${PKG_CONFIG}' --variable=libdir kiv_x32) -o '${pkg_config_example}'")
  run("running the example built with pkg-config" sh -c
    "'${pkg_config_example}' \"$('${PKG_CONFIG}' --variable=plugin kiv_x32)\"")
  check_example_output("the example built with pkg-config" "${output}")
  # Built without the module's path, it asks for one.
  execute_process(COMMAND ${pkg_config_example} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT err MATCHES "^minimal_host: usage: minimal_host MODULE" OR NOT out STREQUAL "")
    message(FATAL_ERROR "the example run without the module's path exited ${status}, printing\n${out}${err}")
  endif()
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
endif()

# Run paths are relative: the tool runs from anywhere the prefix moves to, and
# finds the module and the library there.
if(TOOL)
  file(RENAME ${prefix} ${WORK_DIR}/moved)
  run("the installed tool, moved" ${EMULATOR} ${WORK_DIR}/moved/${BINDIR}/${TOOL} stress --frames 2 --size 8x8 --quiet)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
