# SPDX-License-Identifier: MIT
# `cpack -G DEB` in a configured build tree makes the kit's Debian packages,
# one per install component (cmake/kiv_install.cmake), split as Debian splits
# a library:
#
#   libkiv-x32-0.1  runtime        the host library and the module, in /usr/lib/<triplet>/
#   libkiv-x32-dev  development    headers, the .so link, the CMake package, the .pc file,
#                                  the host guide and the example host
#   artifact-scan   artifact-scan  the reference host
#
# The binaries in them are stripped; their debug symbols go to a -dbgsym
# package (.ddeb) each, found by build id. dpkg-shlibdeps works out what each
# package depends on from the libraries its binaries link, and the library's
# package tells dpkg-shlibdeps of other packages about itself (shlibs).
# Each package carries the copyright file and both changelogs.
#
# A Windows build with the tool makes a zip instead, `cpack -G ZIP`
# (./scripts/package runs it on a fresh cross build):
#
#   artifact-scan-<version>-win32.zip
#     artifact-scan-<version>-win32/  artifact-scan.exe, kiv_x32.dll,
#                                     plugin_kiv_as_x32.dll, LICENSE, README.txt,
#                                     THIRD-PARTY-NOTICES.txt
#
# One flat folder, because the tool loads the module from beside itself and
# Windows looks for kiv_x32.dll beside the program first. The binaries are
# stripped. The files make an install component of their own, win32-zip,
# that a plain `cmake --install` leaves out, so the kit's own tree (bin/,
# lib/, include/) stays as it is.
if(WIN32 AND TARGET artifact-scan)
  install(TARGETS artifact-scan kiv_x32 plugin_kiv_as_x32
    RUNTIME DESTINATION . COMPONENT win32-zip EXCLUDE_FROM_ALL
    LIBRARY DESTINATION . COMPONENT win32-zip EXCLUDE_FROM_ALL)
  # The quick start, without its template's opening comment, and with the
  # CRLF line ends that every Windows editor shows right (Notepad before
  # Windows 10 1809 shows LF alone as one long line).
  set(kiv_readme_template ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kiv_readme_template})
  file(READ ${kiv_readme_template} kiv_readme)
  string(REGEX REPLACE "^(#[^\n]*\n)+" "" kiv_readme "${kiv_readme}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/windows/README.txt CONTENT "${kiv_readme}" @ONLY NEWLINE_STYLE CRLF)
  # What the binaries carry of others' code, with its licences: the
  # header-only CLI11 and nlohmann/json, and the statically linked zlib,
  # mingw-w64 runtime (winpthreads among it) and GCC runtime. Their texts are
  # the Debian packages' copyright files the build used.
  set(kiv_notices "Third-party software in artifact-scan.exe, kiv_x32.dll and plugin_kiv_as_x32.dll.\n"
                  "Each part below is the copyright file of the Debian package the build took it from.\n")
  foreach(package libcli11-dev nlohmann-json3-dev libz-mingw-w64-dev mingw-w64-i686-dev gcc-mingw-w64-base)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${copyright} is missing: the zip's notices need the package ${package} installed")
    endif()
    file(READ ${copyright} text)
    string(APPEND kiv_notices "\n==================== ${package} ====================\n\n${text}")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/windows/THIRD-PARTY-NOTICES.txt CONTENT "${kiv_notices}" NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/windows/README.txt
    ${PROJECT_BINARY_DIR}/windows/THIRD-PARTY-NOTICES.txt
    DESTINATION . COMPONENT win32-zip EXCLUDE_FROM_ALL)
  # The kit's `cmake --install` keeps its licence where the other platforms
  # do (see the end of this file, which a Windows build does not reach).
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

  set(CPACK_PACKAGE_NAME artifact-scan)
  set(CPACK_PACKAGE_VENDOR "Frame Integrity Tools")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME artifact-scan-${PROJECT_VERSION}-win32)
  set(CPACK_GENERATOR ZIP)
  # One archive of that one component, in a folder named like the zip.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};win32-zip;/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# Debian revision of the packaging (the version becomes 0.1.0-1).
set(KIV_DEBIAN_REVISION 1)
set(KIV_DEBIAN_VERSION ${PROJECT_VERSION}-${KIV_DEBIAN_REVISION})
set(KIV_DEBIAN_RUNTIME_PACKAGE libkiv-x32-${KIV_ABI_VERSION})

set(CPACK_PACKAGE_NAME kiv-x32)
set(CPACK_PACKAGE_VENDOR "Frame Integrity Tools")
set(CPACK_PACKAGE_CONTACT "Frame Integrity Tools <maintainers@frameintegrity.dev>")
# Each package's description starts with its own summary; a summary for the
# whole would be put in front of every one of them.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KIV_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE kiv-x32)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module and the tool link the host library, which dpkg-shlibdeps finds
# in the build tree; the dependency on its package comes from the component
# dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
# The shlibs file that tells other packages' dpkg-shlibdeps which package has
# libkiv_x32 is written here, not by CPack: CPack would list every shared
# object of the package, and warn that the module has no soname, which a
# module loaded by its path needs no more than Debian's own plug-ins do.
set(kiv_debian_folder ${PROJECT_BINARY_DIR}/debian)
file(CONFIGURE OUTPUT ${kiv_debian_folder}/shlibs
  CONTENT "libkiv_x32 ${KIV_ABI_VERSION} ${KIV_DEBIAN_RUNTIME_PACKAGE} (>= ${KIV_DEBIAN_VERSION})\n")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The packages install under /usr and nowhere else, so their .pc file names
# the prefix where the relocatable tree's finds it from its own folder:
# pkg-config then prints /usr/include, which it knows for a system folder and
# leaves out, not /usr/lib/<triplet>/pkgconfig/../../../include. CPack stages
# what `cmake --install` makes; the script puts this file in place of the
# staged one before the packages are made.
set(KIV_PC_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/kiv_x32.pc.in ${kiv_debian_folder}/kiv_x32.pc @ONLY)
set(CPACK_KIV_PACKAGED_PC_FILE ${kiv_debian_folder}/kiv_x32.pc)
set(CPACK_KIV_STAGED_PC_FILE development${CPACK_PACKAGING_INSTALL_PREFIX}/${KIV_INSTALL_PKGCONFIGDIR}/kiv_x32.pc)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/packaged_pc_file.cmake)
# Puts right the -dbgsym packages, the maintainer scripts and the
# dependencies CPack writes.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/fix_packages.cmake)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KIV_DEBIAN_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig runs once at the end of the dpkg run, after the library is unpacked.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
                                               ${kiv_debian_folder}/shlibs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [=[
GPU stability checker: host framework library and scanner plug-in
kiv_x32 is the host framework a GPU stability checker runs on: the plug-in
base, textures and their manager, a software, an OpenGL (EGL) and a Vulkan
renderer, and the host log. plugin_kiv_as_x32 is the artifact scanner, a
module hosts load at run time: it compares every rendered frame with a
reference frame, pixel by pixel, and reports the pixels a GPU drew wrong.

This package holds the shared library and the module.]=])

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkiv-x32-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [=[
GPU stability checker: development files of the host library
The headers of the host framework kiv_x32 and of the artifact scanner's
interface, the libkiv_x32.so link, a CMake package (find_package(kiv_x32
CONFIG)) and a pkg-config file (kiv_x32): what a host that loads the
artifact scanner plug-in is built with. The headers need C++20. The host
developer's guide and an example host come with them.]=])

if(TARGET artifact-scan)
  list(APPEND CPACK_COMPONENTS_ALL artifact-scan)
  set(CPACK_COMPONENT_ARTIFACT-SCAN_DEPENDS runtime)
  set(CPACK_DEBIAN_ARTIFACT-SCAN_PACKAGE_NAME artifact-scan)
  set(CPACK_DEBIAN_ARTIFACT-SCAN_PACKAGE_SECTION utils)
  # The drivers the tool draws with on AMD and Intel GPUs, and the CPU
  # rasterisers llvmpipe and lavapipe; NVIDIA's driver comes from elsewhere.
  set(CPACK_DEBIAN_ARTIFACT-SCAN_PACKAGE_RECOMMENDS "libegl-mesa0, libgl1-mesa-dri, mesa-vulkan-drivers")
  set(CPACK_DEBIAN_ARTIFACT-SCAN_DESCRIPTION [=[
GPU stability checker: finds the pixels a GPU draws wrong
artifact-scan renders the same scene frame after frame on every GPU of a
machine (OpenGL through EGL, and Vulkan), hands each frame to the artifact
scanner plug-in and tells whether the GPU drew what it was asked. Seeded
faults it injects check the scanner itself. A run writes a JSON report, an
HTML page, an event stream and a metrics file for node_exporter, and its
exit status is the verdict. It also compares PNG files and merges the
reports of a fleet of machines into one table.

The Mesa drivers it recommends draw on AMD and Intel GPUs and on the CPU;
NVIDIA GPUs need NVIDIA's own driver.]=])
endif()

# What every package carries in /usr/share/doc/<package>/: the copyright
# file, the Debian changelog and the project's own (CHANGELOG.md). The Debian
# changelog's one entry is dated as CHANGELOG.md dates this version; a version
# it has not dated yet is UNRELEASED, dated when configured.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(KIV_GZIP gzip REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md kiv_changelog)
  string(REPLACE "." "\\." kiv_version_pattern ${PROJECT_VERSION})
  if(kiv_changelog MATCHES "\n## \\[${kiv_version_pattern}\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])")
    set(KIV_DEBIAN_DISTRIBUTION unstable)
    execute_process(COMMAND date --utc --rfc-email --date "${CMAKE_MATCH_1} 00:00:00"
      OUTPUT_VARIABLE KIV_DEBIAN_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  else()
    set(KIV_DEBIAN_DISTRIBUTION UNRELEASED)
    string(TIMESTAMP KIV_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${kiv_debian_folder}/changelog.Debian @ONLY)
  # -n: no name or time stamp inside, so the same text gives the same file.
  execute_process(COMMAND ${KIV_GZIP} -9 -n -c INPUT_FILE ${kiv_debian_folder}/changelog.Debian
    OUTPUT_FILE ${kiv_debian_folder}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${KIV_GZIP} -9 -n -c INPUT_FILE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    OUTPUT_FILE ${kiv_debian_folder}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                  ${kiv_debian_folder}/changelog.Debian.gz ${kiv_debian_folder}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
  endforeach()
  # The development package also carries the host developer's guide, and the
  # example host it is built around in examples/ beside it, where Debian keeps
  # a package's examples; the guide's links to the example point there.
  set(kiv_dev_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/host.md)
  file(READ ${PROJECT_SOURCE_DIR}/docs/host.md kiv_host_guide)
  string(REPLACE "](../examples/" "](examples/" kiv_host_guide "${kiv_host_guide}")
  file(WRITE ${kiv_debian_folder}/host.md "${kiv_host_guide}")
  install(FILES ${kiv_debian_folder}/host.md DESTINATION ${kiv_dev_doc_dir} COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host/CMakeLists.txt
                ${PROJECT_SOURCE_DIR}/examples/minimal_host/main.cpp
    DESTINATION ${kiv_dev_doc_dir}/examples/minimal_host COMPONENT development)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()

include(CPack)
