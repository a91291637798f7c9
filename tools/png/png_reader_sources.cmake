# The PNG reader's sources, relative to this folder: the tool's png library
# and the fuzz build both build the reader from this list.
set(png_reader_sources
  png_chunks.cpp
  png_inflate.cpp
  png_layout.cpp
  png_reader.cpp
  png_reconstruct.cpp
  png_samples.cpp
  png_unfilter.cpp)
# The left-dependent row filters in vectors where SSE2 is the baseline.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  list(APPEND png_reader_sources png_unfilter_sse2.cpp)
else()
  list(APPEND png_reader_sources png_unfilter_portable.cpp)
endif()
