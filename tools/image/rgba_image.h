// SPDX-License-Identifier: MIT
// The image every part of the tool passes around: what the PNG reader gives, the scenes'
// clean frames, the pictures the tool writes.
#pragma once

#include <cstddef>
#include <vector>

#include "kiv/vec4u8.h"

namespace artifact_scan {

// An image as the tool handles it: RGBA8 pixels, rows top to bottom with
// nothing between them, the same layout as a texture's pixmap.
struct RgbaImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<kiv::vec4u8> pixels;

    std::size_t pixel_count() const { return std::size_t{width} * height; }
};

}  // namespace artifact_scan
