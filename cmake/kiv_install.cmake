# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place: the kit a host developer builds
# against, and the reference host. LIB is lib/<multiarch triplet> on Debian
# (cmake/kiv_install_dirs.cmake), lib elsewhere.
#
#   include/kiv/                    public headers of kiv_x32 and the scanner's interface
#   LIB/libkiv_x32.so.<version>     the host library (bin/kiv_x32.dll on Windows)
#   LIB/kiv_x32/plugin_kiv_as_x32.so  the module (bin/ on Windows, beside the DLL it imports)
#   bin/artifact-scan               the reference host, where it is built
#   LIB/cmake/kiv_x32/              find_package(kiv_x32): kiv::kiv_x32,
#                                   kiv::artifact_scanner_interface, kiv::plugin_kiv_as_x32
#   LIB/pkgconfig/kiv_x32.pc        the same for pkg-config, with the module's folder
#
# Every path inside is relative to the prefix, so the tree can be moved.
#
# Each file belongs to one install component, and each component becomes one
# Debian package (cmake/kiv_package.cmake):
#   runtime        the host library and the module     libkiv-x32-<ABI version>
#   development    headers, .so link, CMake package, .pc  libkiv-x32-dev
#   artifact-scan  the tool and what documents it      artifact-scan
# `cmake --install BUILD --component NAME` installs one of them.
include(CMakePackageConfigHelpers)

set(KIV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv_x32)
set(KIV_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installed programs and the module find the host library relative to
# themselves: beside them in a build tree, in the library folder once
# installed. One run path serves both, so install copies the files unchanged
# (no padded run path to rewrite).
kiv_relative_path(kiv_plugin_to_lib ${KIV_INSTALL_PLUGINDIR} ${CMAKE_INSTALL_LIBDIR})
kiv_relative_path(kiv_bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
function(kiv_relocatable_run_path target to_lib)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN;$ORIGIN/${to_lib}")
endfunction()
kiv_relocatable_run_path(plugin_kiv_as_x32 ${kiv_plugin_to_lib})

install(TARGETS kiv_x32 artifact_scanner_interface EXPORT kiv_x32_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS plugin_kiv_as_x32 EXPORT kiv_x32_targets
  LIBRARY DESTINATION ${KIV_INSTALL_PLUGINDIR} COMPONENT runtime)

# The public headers are exactly what the include roots hold (with the GLSL
# interface of Vulkan fullscreen shaders, which shaders include from there);
# the internals live beside the sources and stay out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/kiv ${PROJECT_BINARY_DIR}/host/include/kiv
                  ${PROJECT_SOURCE_DIR}/scanner/include/kiv
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h" PATTERN "*.glsl")

if(TARGET artifact-scan)
  kiv_relocatable_run_path(artifact-scan ${kiv_bin_to_lib})
  install(TARGETS artifact-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT artifact-scan)
endif()

install(EXPORT kiv_x32_targets NAMESPACE kiv:: FILE kiv_x32-targets.cmake
  DESTINATION ${KIV_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/kiv_x32-config.cmake.in ${PROJECT_BINARY_DIR}/kiv_x32-config.cmake
  INSTALL_DESTINATION ${KIV_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may break the ABI; see KIV_ABI_VERSION.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(kiv_compatibility SameMinorVersion)
else()
  set(kiv_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kiv_x32-config-version.cmake
  COMPATIBILITY ${kiv_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/kiv_x32-config.cmake ${PROJECT_BINARY_DIR}/kiv_x32-config-version.cmake
  DESTINATION ${KIV_INSTALL_CMAKEDIR} COMPONENT development)

# The tree can be moved, so its .pc file finds the prefix from its own folder;
# pkg-config then prints paths through it (LIB/pkgconfig/../../../include).
# The Debian packages install under /usr alone, and theirs names it
# (cmake/kiv_package.cmake).
kiv_relative_path(kiv_pkgconfig_to_prefix ${KIV_INSTALL_PKGCONFIGDIR} .)
set(KIV_PC_PREFIX "\${pcfiledir}/${kiv_pkgconfig_to_prefix}")
configure_file(cmake/kiv_x32.pc.in ${PROJECT_BINARY_DIR}/kiv_x32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kiv_x32.pc DESTINATION ${KIV_INSTALL_PKGCONFIGDIR} COMPONENT development)
