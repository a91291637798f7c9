# `cpack -G DEB` in a configured build tree packs what `cmake --install`
# installs into one Debian package; dpkg-shlibdeps works out the Debian
# packages it depends on from the libraries the binaries link.
set(CPACK_PACKAGE_NAME kiv-x32)
set(CPACK_PACKAGE_VENDOR "Frame Integrity Tools")
set(CPACK_PACKAGE_CONTACT "Frame Integrity Tools <maintainers@frameintegrity.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GPU stability checker: the artifact scanner plug-in, its host library and tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module is loaded, not linked; dpkg-shlibdeps finds the host library it
# needs inside this package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
include(CPack)
