# SPDX-License-Identifier: MIT
# kiv_build_machine_headers(TARGET target FOLDERS folder...): in a cross
# build, an interface target that makes a few header-only folders of the
# build machine (/usr/include/CLI, /usr/include/vulkan, ...) visible to the
# cross compiler. Only links to those folders go into the include root, so
# the cross compiler never sees the build machine's other headers (its C
# library above all), and the target's headers are the same files the
# native build uses.
function(kiv_build_machine_headers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;ROOT" "FOLDERS")
  if(NOT arg_ROOT)
    set(arg_ROOT /usr/include)
  endif()
  set(include_root ${PROJECT_BINARY_DIR}/build_machine_include/${arg_TARGET})
  file(MAKE_DIRECTORY ${include_root})
  foreach(folder IN LISTS arg_FOLDERS)
    if(NOT IS_DIRECTORY ${arg_ROOT}/${folder})
      message(FATAL_ERROR "${arg_ROOT}/${folder} is missing: install the package that ships it")
    endif()
    file(CREATE_LINK ${arg_ROOT}/${folder} ${include_root}/${folder} SYMBOLIC)
  endforeach()
  string(REPLACE "::" "_" library ${arg_TARGET})
  add_library(${library} INTERFACE)
  target_include_directories(${library} SYSTEM INTERFACE ${include_root})
  add_library(${arg_TARGET} ALIAS ${library})
endfunction()
