// SPDX-License-Identifier: MIT
// The seam between the portable PNG reader and the instruction set: the row filters that
// depend on the pixel to the left, undone with vector instructions where that is faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// It covers the strides of 8-bit RGB and RGBA and 16-bit RGB and RGBA.
// png_unfilter_x86.cpp implements it for x86-64 (choosing among the versions
// built for each instruction set), png_unfilter_portable.cpp elsewhere.
namespace artifact_scan::png {

// Undoes `filter` on one row, as unfilter_row does; false, and nothing
// written, for a filter or stride it leaves to the portable code.
bool unfilter_row_vector(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                         std::size_t size, unsigned stride);

// Every vector version this CPU runs, the chosen one last, so each can be
// tested; none where there is no vector version.
struct UnfilterVersion {
    const char* name;
    bool (*unfilter_row)(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                         std::size_t size, unsigned stride);
};
std::span<const UnfilterVersion> runnable_unfilter_versions();

}  // namespace artifact_scan::png
