// SPDX-License-Identifier: MIT
// Where a pixel is in an image: its column and row, and how a flat index in
// rows of a given width maps to them.
#pragma once

#include <cstdint>

namespace artifact_scan {

struct PixelPosition {
    int x = -1;
    int y = -1;
    bool operator==(const PixelPosition&) const = default;
};

// Column and row of a flat index in rows of `width` pixels; (-1, -1) for -1.
constexpr PixelPosition position_of(std::int64_t index, unsigned width) {
    if (index < 0 || width == 0) return {};
    return {static_cast<int>(index % width), static_cast<int>(index / width)};
}

}  // namespace artifact_scan
