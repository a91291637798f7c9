#pragma once

// PNG files for the tool's tests, written here byte for byte: any colour type
// and bit depth, and the broken files the loader must refuse.

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/vec4u8.h"

namespace tool_test {

using Bytes = std::vector<std::uint8_t>;

// An image in the PNG's own sample layout: `rows` holds the packed samples
// of each row back to back, as libpng takes them for this colour type and
// bit depth (16-bit samples big-endian).
struct PngLayout {
    unsigned width = 0;
    unsigned height = 0;
    int colour_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int bit_depth = 8;
    Bytes rows;
    std::vector<kiv::vec4u8> palette;  // colour type 3: RGB from x, y, z; alpha from w (written as tRNS)
    bool interlaced = false;
};

Bytes encode_png(const PngLayout& layout);

// An 8-bit RGBA PNG of the given pixels.
Bytes rgba_png(unsigned width, unsigned height, const std::vector<kiv::vec4u8>& pixels);

// A signature, an IHDR for an 8-bit RGBA image of any claimed size and one
// tiny IDAT, each chunk with a correct CRC: it gets past the header checks.
Bytes header_only_png(std::uint32_t width, std::uint32_t height);

void write_file(const std::string& path, const Bytes& bytes);

}  // namespace tool_test
