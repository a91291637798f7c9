// SPDX-License-Identifier: MIT
// The PNG header checked, and the geometry of its rows and passes.

#include "png/png_layout.h"

namespace artifact_scan::png {

namespace {

// Checks the 13 header bytes of a PNG and works out from them how many rows of which length the
// image data holds. parse_header comes first: the geometry functions rely on the non-zero sides,
// the side limit and the valid colour type and depth it has established. passes_of then describes
// the image as one or seven sub-images, and filtered_bytes adds up their rows. The reader sizes
// its row memory by that sum and reconstruction walks the same passes, so the two must agree.
std::uint32_t big_endian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Takes the raw byte, not a ColourType, so undefined types such as 1 or 5 reach the default and
// are refused.
bool valid_depth(std::uint8_t colour_type, std::uint8_t depth) {
    switch (colour_type) {
        case grey: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case palette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case rgb:
        case grey_alpha:
        case rgba: return depth == 8 || depth == 16;
        default: return false;
    }
}

// Adam7: where each pass starts and how far apart its pixels lie.
struct Grid {
    std::uint32_t x0, y0, dx, dy;
};
constexpr Grid adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Rounds up, so a partly covered last step still counts: size 5, start 0, step 2 gives (5 + 1) / 2
// = 3, for pixels 0, 2 and 4. The comparison keeps size - start from wrapping when the pass starts
// beyond the edge.
std::uint32_t cells(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

}  // namespace

unsigned Layout::channels() const {
    switch (colour_type) {
        case grey:
        case palette: return 1;
        case grey_alpha: return 2;
        case rgb: return 3;
        case rgba: return 4;
    }
    return 0;
}

std::optional<Layout> parse_header(const std::uint8_t* data, std::string& error) {
    constexpr std::uint32_t max_side = 0x7fffffff;
    Layout layout;
    layout.width = big_endian(data);
    layout.height = big_endian(data + 4);
    layout.bit_depth = data[8];
    const std::uint8_t colour_type = data[9];
    if (layout.width == 0 || layout.height == 0 || layout.width > max_side || layout.height > max_side) {
        error = "invalid IHDR: image of " + std::to_string(layout.width) + "x" + std::to_string(layout.height);
        return std::nullopt;
    }
    if (!valid_depth(colour_type, layout.bit_depth)) {
        error = "invalid IHDR: colour type " + std::to_string(colour_type) + " with bit depth " +
                std::to_string(layout.bit_depth);
        return std::nullopt;
    }
    if (data[10] != 0 || data[11] != 0 || data[12] > 1) {
        error = "invalid IHDR: unknown compression, filter or interlace method";
        return std::nullopt;
    }
    // The cast waits until valid_depth has accepted the byte, so the enum only holds one of its
    // named values.
    layout.colour_type = static_cast<ColourType>(colour_type);
    layout.interlaced = data[12] == 1;
    return layout;
}

Passes passes_of(const Layout& layout) {
    Passes passes;
    if (!layout.interlaced) {
        passes.list[0] = {layout.width, layout.height, 0, 0, 1, 1};
        passes.count = 1;
        return passes;
    }
    for (std::size_t index = 0; index < 7; ++index) {
        const Grid& grid = adam7[index];
        passes.list[index] = {cells(layout.width, grid.x0, grid.dx), cells(layout.height, grid.y0, grid.dy),
                              grid.x0, grid.y0, grid.dx, grid.dy};
    }
    passes.count = 7;
    return passes;
}

// Empty passes must be left out: a pass of width 0 can still have a height, and would add a filter
// byte for each row that is not stored. A 1x1 interlaced 8-bit grey image has only its first pass,
// so 1 * (1 + 1) = 2 bytes.
std::size_t filtered_bytes(const Layout& layout) {
    std::size_t bytes = 0;
    for (const Pass& pass : passes_of(layout))
        if (!pass.empty()) bytes += std::size_t{pass.height} * (1 + layout.row_bytes(pass.width));
    return bytes;
}

}  // namespace artifact_scan::png
