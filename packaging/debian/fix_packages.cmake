# SPDX-License-Identifier: MIT
# Run by CPack once the Debian packages are made (CPACK_POST_BUILD_SCRIPTS),
# to put right what CPack 3.25 makes differently from Debian's own packages:
#  - a -dbgsym package's md5sums names its files by their absolute paths on
#    the build machine, so `dpkg --verify` cannot check them; and it has no
#    /usr/share/doc/ entry, where Debian's have a link to the folder of the
#    package they belong to (and so its copyright file and changelogs); and
#    its .debug files, which are data, are executable;
#  - a package with a shared library gets a postinst and a postrm that only
#    call ldconfig, which its ldconfig trigger already does once per dpkg run;
#  - a package that links the host library names its package twice in
#    Depends when the build machine has that package installed: once as the
#    component dependency, pinned to this build's version, and once more from
#    dpkg-shlibdeps, which looks up the library through the binary's run path
#    in the installed copy before it looks in the build tree. The pin is the
#    one that counts (the binaries were linked against this build's library);
#    a repeat it satisfies is dropped, and one it contradicts stops the build.
# Each package it changes is unpacked and packed again with dpkg-deb.
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(DPKG dpkg REQUIRED)

# kiv_depends_without_repeats(VAR DEPENDS PACKAGE): the Depends field's value
# with every later mention of a package that an earlier one pins, (= V),
# dropped when V satisfies it.
function(kiv_depends_without_repeats variable depends package)
  string(REPLACE ", " ";" entries "${depends}")
  set(kept)
  set(pinned_names)
  set(pinned_versions)
  foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^([^ (]+)( \\(([<>=]+) ([^)]+)\\))?$")
      list(APPEND kept "${entry}")  # an alternative (a | b): left as it is
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(relation "${CMAKE_MATCH_3}")
    set(version "${CMAKE_MATCH_4}")
    list(FIND pinned_names ${name} at)
    if(at EQUAL -1)
      list(APPEND kept "${entry}")
      if(relation STREQUAL "=")
        list(APPEND pinned_names ${name})
        list(APPEND pinned_versions ${version})
      endif()
      continue()
    endif()
    list(GET pinned_versions ${at} pin)
    if(NOT relation STREQUAL "")
      execute_process(COMMAND ${DPKG} --compare-versions ${pin} ${relation} ${version} RESULT_VARIABLE outside)
      if(NOT outside EQUAL 0)
        message(FATAL_ERROR "${package} depends on ${name} (= ${pin}) and on ${entry}, which that version is not")
      endif()
    endif()
  endforeach()
  list(JOIN kept ", " kept)
  set(${variable} "${kept}" PARENT_SCOPE)
endfunction()

set(ldconfig_only_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_only_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name ${package} NAME)
  set(root ${CPACK_TOPLEVEL_DIRECTORY}/fix/${file_name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/fix)
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${root} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)

  if(package MATCHES "\\.ddeb$")
    file(STRINGS ${root}/DEBIAN/control name REGEX "^Package: ")
    file(STRINGS ${root}/DEBIAN/control owner REGEX "^Depends: ")
    string(REGEX REPLACE "^Package: " "" name "${name}")
    string(REGEX REPLACE "^Depends: ([^ ,]+).*" "\\1" owner "${owner}")
    file(MAKE_DIRECTORY ${root}/usr/share/doc)
    file(CREATE_LINK ${owner} ${root}/usr/share/doc/${name} SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK ${root}/${file})
        file(CHMOD ${root}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(MD5 ${root}/${file} sum)
        string(APPEND md5sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
    set(changed TRUE)
  endif()

  file(STRINGS ${root}/DEBIAN/control depends REGEX "^Depends: ")
  if(depends)
    string(REGEX REPLACE "^Depends: " "" depends "${depends}")
    kiv_depends_without_repeats(kept "${depends}" ${file_name})
    if(NOT kept STREQUAL depends)
      file(READ ${root}/DEBIAN/control control)
      string(REPLACE "Depends: ${depends}\n" "Depends: ${kept}\n" control "${control}")
      file(WRITE ${root}/DEBIAN/control "${control}")
      set(changed TRUE)
    endif()
  endif()

  foreach(script postinst postrm)
    if(EXISTS ${root}/DEBIAN/${script})
      file(READ ${root}/DEBIAN/${script} text)
      if(text STREQUAL ldconfig_only_postinst OR text STREQUAL ldconfig_only_postrm)
        file(REMOVE ${root}/DEBIAN/${script})
        set(changed TRUE)
      endif()
    endif()
  endforeach()

  if(changed)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${root} ${package}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${root})
endforeach()
