// SPDX-License-Identifier: MIT
// How a PNG lays out its samples: what the header says, checked, and the
// geometry of the rows the compressed data holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace artifact_scan::png {

enum ColourType : std::uint8_t { grey = 0, rgb = 2, palette = 3, grey_alpha = 4, rgba = 6 };

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    ColourType colour_type = rgba;
    bool interlaced = false;

    unsigned channels() const;
    unsigned bits_per_pixel() const { return channels() * bit_depth; }
    // The distance the row filters reach back: whole pixels, at least a byte.
    unsigned filter_stride() const { return bits_per_pixel() < 8 ? 1 : bits_per_pixel() / 8; }
    // Bytes of one row of `pixels` pixels, without its filter byte.
    std::size_t row_bytes(std::uint32_t pixels) const { return (std::size_t{pixels} * bits_per_pixel() + 7) / 8; }
};

// The IHDR chunk's 13 bytes as a layout, or nothing and the reason.
std::optional<Layout> parse_header(const std::uint8_t* data, std::string& error);

// One sub-image of the image data: the whole image, or one of the seven
// passes of an interlaced one. Its pixel (x, y) is the image's pixel
// (x0 + x × dx, y0 + y × dy).
struct Pass {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x0 = 0, y0 = 0, dx = 1, dy = 1;

    bool empty() const { return width == 0 || height == 0; }
};

// The passes in the order their rows are stored: seven for an interlaced
// image (some may be empty and then hold no rows), else one.
struct Passes {
    std::array<Pass, 7> list{};
    std::size_t count = 0;

    const Pass* begin() const { return list.data(); }
    const Pass* end() const { return list.data() + count; }
};
Passes passes_of(const Layout& layout);

// Bytes of all rows, each with its filter byte: what the compressed data
// must inflate to.
std::size_t filtered_bytes(const Layout& layout);

}  // namespace artifact_scan::png
