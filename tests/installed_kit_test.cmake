# The kit as a host developer meets it: installs the build into a fresh
# prefix (KIT=install), or packs it with CPack and unpacks the Debian package
# (KIT=deb, with -DCPACK and -DDPKG_DEB); builds examples/minimal_host against
# it with find_package and the build's own compiler and flags, runs it and
# checks what it prints; checks the pkg-config file; then moves the prefix and
# runs the installed tool from its new place. Run by CTest with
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
if(KIT STREQUAL "deb")
  run("cpack" ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/package)
  file(GLOB package ${WORK_DIR}/package/*.deb)
  run("reading the package" ${DPKG_DEB} --field ${package} Depends)
  if(NOT output MATCHES "libc6" OR NOT output MATCHES "libstdc\\+\\+6")
    message(FATAL_ERROR "the package depends on '${output}', not on the C and C++ runtimes")
  endif()
  run("unpacking the package" ${DPKG_DEB} --extract ${package} ${WORK_DIR}/root)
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
string(REGEX MATCHALL "\n" line_ends "${output}")
list(LENGTH line_ends lines)
foreach(expected sync_line log_line async_line)
  string(FIND "\n${output}" "\n${${expected}}\n" at)
  if(at EQUAL -1 OR NOT lines EQUAL 3)
    message(FATAL_ERROR "the example host printed\n${output}\ninstead of these three lines, in any order:\n"
                        "${sync_line}\n${log_line}\n${async_line}")
  endif()
endforeach()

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
endif()

# Run paths are relative: the tool runs from anywhere the prefix moves to, and
# finds the module and the library there.
if(TOOL)
  file(RENAME ${prefix} ${WORK_DIR}/moved)
  run("the installed tool, moved" ${WORK_DIR}/moved/${BINDIR}/${TOOL} stress --frames 2 --size 8x8 --quiet)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
