// SPDX-License-Identifier: MIT
// Shared by the renderer backends: which surface sizes exist, how a
// rectangle given in pixels from the top-left corner is clipped to one, and
// which pixels an inversion touches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "kiv/texture.h"

namespace kiv::geometry {

inline bool valid_surface_size(unsigned width, unsigned height) {
    return width > 0 && height > 0 && width <= max_texture_dimension && height <= max_texture_dimension;
}

// A rectangle as [x0, x1) × [y0, y1); empty when nothing of it is inside.
struct Span2d {
    int x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Computed in 64 bits, so rectangles reaching far outside the surface (or
// with negative sizes, which are empty) neither overflow nor wrap.
inline Span2d clip(int x, int y, int width, int height, unsigned surface_width, unsigned surface_height) {
    const auto limit_x = static_cast<long long>(surface_width);
    const auto limit_y = static_cast<long long>(surface_height);
    const long long x0 = std::clamp<long long>(x, 0, limit_x);
    const long long y0 = std::clamp<long long>(y, 0, limit_y);
    const long long x1 = std::clamp<long long>(static_cast<long long>(x) + std::max(width, 0), 0, limit_x);
    const long long y1 = std::clamp<long long>(static_cast<long long>(y) + std::max(height, 0), 0, limit_y);
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
}

// The distinct flat indices (row × width + column) of `flat_indices` that
// lie inside a surface of `pixel_count` pixels, in increasing order, into
// `distinct` (storage kept between calls). Inverting a pixel twice would
// restore it, so an inversion takes each pixel once.
inline void distinct_pixels(std::span<const std::uint32_t> flat_indices, std::uint64_t pixel_count,
                            std::vector<std::uint32_t>& distinct) {
    distinct.clear();
    std::copy_if(flat_indices.begin(), flat_indices.end(), std::back_inserter(distinct),
                 [pixel_count](std::uint32_t index) { return index < pixel_count; });
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

}  // namespace kiv::geometry
