// SPDX-License-Identifier: MIT
// Numbers for the pictures the tool writes (the heat map's colour bar), without a font library.
#pragma once

#include <string_view>

#include "image/rgba_image.h"

namespace artifact_scan {

// Digits drawn into an image without a font library: each glyph is 3 × 5
// cells of `scale` × `scale` pixels, one cell of space between glyphs.
// Characters other than 0-9 leave a gap; pixels outside the image are
// skipped.
inline constexpr int glyph_width = 3;
inline constexpr int glyph_height = 5;

int text_width(std::string_view text, int scale);
void draw_text(RgbaImage& image, int x, int y, std::string_view text, kiv::vec4u8 colour, int scale);

}  // namespace artifact_scan
