# The kit as a host developer meets it: installs the build into a fresh
# prefix (KIT=install), or packs it with CPack and unpacks the Debian package
# (KIT=deb, with -DCPACK and -DDPKG_DEB); builds examples/minimal_host against
# it with find_package and the build's own compiler and flags, runs it and
# checks what it prints; checks the pkg-config file; then moves the prefix and
# runs the installed tool from its new place. Run by CTest with
#   -DKIT -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DGENERATOR -DMAKE_PROGRAM
#   -DCXX_COMPILER -DCXX_FLAGS -DLINKER_FLAGS -DBUILD_TYPE -DLIBDIR -DBINDIR
#   -DVERSION [-DTOOL] [-DPKG_CONFIG]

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

run("configuring the example" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/minimal_host -B ${WORK_DIR}/example
  -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
# The package found must be the one just installed, not one elsewhere.
file(STRINGS ${WORK_DIR}/example/CMakeCache.txt found REGEX "^kiv_x32_DIR:")
if(NOT found STREQUAL "kiv_x32_DIR:PATH=${prefix}/${LIBDIR}/cmake/kiv_x32")
  message(FATAL_ERROR "find_package found another kit: ${found}")
endif()
run("building the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/example)

run("running the example" ${WORK_DIR}/example/minimal_host)
# The log line comes from the worker thread, so the lines may come in any order.
set(expected_lines
  "sync: 2 artifacts, the first at (10, 3)"
  "log: *** Artifact found at position: [10 ; 3] - total artifacts: 1 - num frames scanned: 1 ***"
  "async: 1 artifact at (10, 3), 3 in all")
string(REGEX REPLACE "\n$" "" printed "${output}")
string(REPLACE "\n" ";" printed "${printed}")
list(SORT printed)
list(SORT expected_lines)
if(NOT printed STREQUAL expected_lines)
  message(FATAL_ERROR "the example host printed\n${output}\ninstead of these lines (in any order):\n"
                      "${expected_lines}")
endif()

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
