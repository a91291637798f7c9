#pragma once

#include <cstddef>
#include <cstdint>

// The row filters that depend on the pixel to the left (Sub, Average,
// Paeth), undone with vector instructions for the strides of 8-bit RGB and
// RGBA and 16-bit RGB and RGBA: the seam between the portable reader and the
// instruction set. One file per instruction set implements it.
namespace artifact_scan::png {

// Undoes `filter` (1 Sub, 3 Average, 4 Paeth) on one row, as unfilter_row
// does; false, and nothing written, for a filter or stride it leaves to the
// portable code.
bool unfilter_row_vector(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                         std::size_t size, unsigned stride);

}  // namespace artifact_scan::png
