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

// Paeth on this many neighbouring rows at once. A Paeth pixel waits for the
// one to its left, so a row is one long chain; a row below needs only what
// is left of and above it, so it can run one pixel behind, and the rows'
// chains share one vector's steps.
constexpr std::size_t paeth_row_group = 4;

// Undoes Paeth on paeth_row_group consecutive rows of `size` bytes: in[k]
// and out[k] are row k's filtered bytes and where it goes, `prior` the
// reconstructed row above the first. A row's output may be its own input
// or start before it (each pixel is read before it is written, and written
// after the pixels to its left), but must not overlap another row's input. False, and
// nothing written, for a stride it leaves to one row at a time.
bool unfilter_paeth_rows_vector(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prior,
                                std::size_t size, unsigned stride);
// Whether unfilter_paeth_rows_vector takes rows of this stride.
bool paeth_rows_vector_covers(unsigned stride);

// Every vector version this CPU runs, the chosen one last, so each can be
// tested; none where there is no vector version. A version without a
// several-row Paeth has none (nullptr).
struct UnfilterVersion {
    const char* name;
    bool (*unfilter_row)(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                         std::size_t size, unsigned stride);
    bool (*unfilter_paeth_rows)(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prior,
                                std::size_t size, unsigned stride) = nullptr;
};
std::span<const UnfilterVersion> runnable_unfilter_versions();

}  // namespace artifact_scan::png
