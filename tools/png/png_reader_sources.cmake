# SPDX-License-Identifier: MIT
# The PNG reader's sources, relative to this folder: the tool's png library
# and the fuzz build both build the reader from this list, and add to it the
# file of the compression library they inflate with (png_codec_isal.cpp or
# png_codec_zlib.cpp), linking that library.
set(png_reader_sources
  png_chunks.cpp
  png_inflate.cpp
  png_layout.cpp
  png_reader.cpp
  png_reconstruct.cpp
  png_samples.cpp
  png_unfilter.cpp)
# The left-dependent row filters in vectors on x86-64: SSE2, its baseline,
# and a version for AVX2 CPUs chosen at run time. Only that one file gets
# -mavx2; its code has internal linkage, so none of it can stand in for the
# baseline's at link time.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND png_reader_sources png_unfilter_x86.cpp png_unfilter_sse2.cpp png_unfilter_avx2.cpp)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/png_unfilter_avx2.cpp PROPERTIES COMPILE_OPTIONS -mavx2)
else()
  list(APPEND png_reader_sources png_unfilter_portable.cpp)
endif()
