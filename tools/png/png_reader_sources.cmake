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
