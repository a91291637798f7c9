# SPDX-License-Identifier: MIT
# Fails when an #include inside host/ crosses its layers the wrong way. The
# core (the files at the top of host/) may use the platform seams; the
# platform seams (host/platform/) use nothing above them; the drawing
# helpers the backends share (files at the top of host/backends/) may use
# the platform; each backend (host/backends/<api>/) may use its own folder,
# the shared helpers and the platform, and no other backend. The installed
# headers (host/include/) and the test hooks (host/testing/) are the
# library's interface, open to every layer. Inside host/ an internal header
# is included by its path from host/ ("platform/sleep.h").
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(host ${SOURCE_DIR}/host)

# layer_of(path out): the layer a file of host/ belongs to.
function(layer_of path out)
  file(RELATIVE_PATH relative ${host} ${path})
  if(relative MATCHES "^(include|testing)/")
    set(layer interface)
  elseif(relative MATCHES "^platform/")
    set(layer platform)
  elseif(relative MATCHES "^backends/([^/]+)/")
    set(layer backend:${CMAKE_MATCH_1})
  elseif(relative MATCHES "^backends/")
    set(layer shared)
  else()
    set(layer core)
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# may_use(layer used out): whether `layer` may include a header of `used`.
function(may_use layer used out)
  set(allowed FALSE)
  if(used STREQUAL interface OR used STREQUAL layer OR used STREQUAL platform)
    set(allowed TRUE)
  elseif(layer MATCHES "^backend:" AND used STREQUAL shared)
    set(allowed TRUE)
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

set(errors)
file(GLOB_RECURSE sources ${host}/*.h ${host}/*.cpp)
foreach(source IN LISTS sources)
  layer_of(${source} layer)
  if(layer STREQUAL interface)
    continue()
  endif()
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
  get_filename_component(own_dir ${source} DIRECTORY)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    # Found where the compiler finds it: beside the file, then from the
    # library's include roots. Generated headers are found in none.
    set(found)
    foreach(root ${own_dir} ${host} ${host}/include ${host}/testing)
      if(EXISTS ${root}/${included})
        set(found ${root}/${included})
        break()
      endif()
    endforeach()
    if(NOT found)
      continue()
    endif()
    if(NOT own_dir STREQUAL host AND EXISTS ${own_dir}/${included})
      file(RELATIVE_PATH wanted ${host} ${found})
      list(APPEND errors "${shown} includes \"${included}\" by its bare name: write \"${wanted}\"")
      continue()
    endif()
    layer_of(${found} used)
    may_use(${layer} ${used} allowed)
    if(NOT allowed)
      list(APPEND errors "${shown} (${layer}) includes \"${included}\" (${used})")
    endif()
  endforeach()
endforeach()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "includes that cross the host library's layers:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "the includes of ${count} files of host/ follow its layers")
