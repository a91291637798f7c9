// SPDX-License-Identifier: MIT
// PNG files for the tool's tests, written here byte for byte: any colour type
// and bit depth, and the broken files the loader must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiv/vec4u8.h"

namespace tool_test {

using Bytes = std::vector<std::uint8_t>;

// An image in the PNG's own sample layout: `rows` holds the packed samples
// of each row back to back, as a PNG stores them for this colour type and
// bit depth (16-bit samples big-endian, smaller ones packed from the top bit).
struct PngLayout {
    unsigned width = 0;
    unsigned height = 0;
    int colour_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int bit_depth = 8;
    Bytes rows;
    std::vector<kiv::vec4u8> palette;  // colour type 3: RGB from x, y, z; alpha from w (written as tRNS)
    bool interlaced = false;
    int filter = -1;  // 0 to 4: every row with that filter type; -1: the five in turn, row after row
};

Bytes encode_png(const PngLayout& layout);

// An 8-bit RGBA PNG of the given pixels.
Bytes rgba_png(unsigned width, unsigned height, const std::vector<kiv::vec4u8>& pixels);

// A signature, an IHDR for an 8-bit RGBA image of any claimed size and one
// tiny IDAT, each chunk with a correct CRC: it gets past the header checks.
Bytes header_only_png(std::uint32_t width, std::uint32_t height);

// A PNG assembled chunk by chunk, each with a correct CRC unless told
// otherwise: for files an encoder would not write.
class ChunkedPng {
public:
    ChunkedPng();  // the signature
    ChunkedPng& chunk(const char* type, const Bytes& data);
    // A chunk header claiming `length` bytes, followed by `data` only.
    ChunkedPng& chunk_claiming(const char* type, std::uint32_t length, const Bytes& data);
    ChunkedPng& header(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type);
    // The filtered rows (each with its filter byte), compressed into one IDAT.
    ChunkedPng& image_data(const Bytes& filtered_rows);
    ChunkedPng& end();
    // Flips a bit of the last chunk's CRC.
    ChunkedPng& break_crc();
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

void write_file(const std::string& path, const Bytes& bytes);

}  // namespace tool_test
