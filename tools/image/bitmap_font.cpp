// SPDX-License-Identifier: MIT
// Digits drawn into an image without a font library.

#include "image/bitmap_font.h"

#include <array>
#include <cstdint>

namespace artifact_scan {

namespace {

// One row a byte, the glyph's three columns in the low bits, left column high.
constexpr std::array<std::array<std::uint8_t, glyph_height>, 10> digit_glyphs{{
    {0b111, 0b101, 0b101, 0b101, 0b111},  // 0
    {0b010, 0b110, 0b010, 0b010, 0b111},  // 1
    {0b111, 0b001, 0b111, 0b100, 0b111},  // 2
    {0b111, 0b001, 0b111, 0b001, 0b111},  // 3
    {0b101, 0b101, 0b111, 0b001, 0b001},  // 4
    {0b111, 0b100, 0b111, 0b001, 0b111},  // 5
    {0b111, 0b100, 0b111, 0b101, 0b111},  // 6
    {0b111, 0b001, 0b001, 0b001, 0b001},  // 7
    {0b111, 0b101, 0b111, 0b101, 0b111},  // 8
    {0b111, 0b101, 0b111, 0b001, 0b111},  // 9
}};

// Clips pixel by pixel, so a cell that straddles an edge still shows the part inside the image.
void fill_cell(RgbaImage& image, int x, int y, int scale, kiv::vec4u8 colour) {
    for (int row = y; row < y + scale; ++row)
        for (int column = x; column < x + scale; ++column)
            if (row >= 0 && column >= 0 && static_cast<unsigned>(row) < image.height &&
                static_cast<unsigned>(column) < image.width)
                image.pixels[static_cast<std::size_t>(row) * image.width + static_cast<std::size_t>(column)] = colour;
}

}  // namespace

int text_width(std::string_view text, int scale) {
    // Without this the formula below would give -scale for an empty text.
    if (text.empty()) return 0;
    // Each character takes four cells, and the space after the last is taken off again: "12" at
    // scale 2 is 2 × 4 × 2 - 2 = 14 pixels.
    return static_cast<int>(text.size()) * (glyph_width + 1) * scale - scale;
}

// x and y are the top left corner of the first character.
void draw_text(RgbaImage& image, int x, int y, std::string_view text, kiv::vec4u8 colour, int scale) {
    for (const char character : text) {
        if (character >= '0' && character <= '9') {
            const auto& glyph = digit_glyphs[static_cast<std::size_t>(character - '0')];
            // Column 0 shifts the row's bits by 2 and column 2 by 0, so 0b110 fills the left and
            // the middle cell.
            for (int row = 0; row < glyph_height; ++row)
                for (int column = 0; column < glyph_width; ++column)
                    if ((glyph[static_cast<std::size_t>(row)] >> (glyph_width - 1 - column)) & 1)
                        fill_cell(image, x + column * scale, y + row * scale, scale, colour);
        }
        // Outside the digit test, so other characters move the pen too and the text takes up the
        // width that text_width gives.
        x += (glyph_width + 1) * scale;
    }
}

}  // namespace artifact_scan
