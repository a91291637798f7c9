# SPDX-License-Identifier: MIT
# The installed kit's folders, relative to the prefix; cmake/kiv_install.cmake
# installs into them and the tool looks for the module there.

# Debian keeps libraries in a folder per architecture (lib/x86_64-linux-gnu).
# GNUInstallDirs chooses it only for the prefix /usr; the kit chooses it for
# every prefix, because the run paths are fixed when the binaries are linked:
# the tree `cmake --install` makes and the Debian package made from the same
# build must then have the same layout.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE
   AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
      CACHE PATH "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})")
endif()
include(GNUInstallDirs)

# The module sits beside the DLL it imports on Windows, and in a folder of its
# own among the libraries elsewhere.
if(WIN32)
  set(KIV_INSTALL_PLUGINDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(KIV_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/kiv_x32)
endif()
set(KIV_PLUGIN_FILE_NAME plugin_kiv_as_x32${CMAKE_SHARED_MODULE_SUFFIX})

# kiv_relative_path(VAR FROM TO): the path from one installed folder to
# another, "." for the same one.
function(kiv_relative_path variable from to)
  file(RELATIVE_PATH path ${CMAKE_INSTALL_PREFIX}/${from} ${CMAKE_INSTALL_PREFIX}/${to})
  string(REGEX REPLACE "/$" "" path "${path}")
  if(path STREQUAL "")
    set(path .)
  endif()
  set(${variable} ${path} PARENT_SCOPE)
endfunction()
