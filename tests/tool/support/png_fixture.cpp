// SPDX-License-Identifier: MIT
// PNG test files encoded by libpng for any layout, or put together chunk by chunk with CRCs
// of our own, so that broken ones can be made on purpose.
#include "png_fixture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <fstream>

namespace tool_test {

namespace {

void on_error(png_structp png, png_const_charp message) {
    ADD_FAILURE() << "libpng: " << message;
    png_longjmp(png, 1);
}

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

// Only plain data lives across the setjmp.
bool encode_into(png_structp png, png_infop info, const PngLayout& layout, Bytes& out, png_bytepp rows,
                 png_colorp palette, png_bytep alphas, int palette_size) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, append, flush);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.colour_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette_size > 0) {
        png_set_PLTE(png, info, palette, palette_size);
        png_set_tRNS(png, info, alphas, palette_size, nullptr);
    }
    if (layout.filter >= 0) png_set_filter(png, 0, PNG_FILTER_NONE << layout.filter);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

}  // namespace

Bytes encode_png(const PngLayout& layout) {
    const std::size_t row_bytes = layout.rows.size() / layout.height;
    std::vector<png_bytep> rows(layout.height);
    Bytes samples = layout.rows;
    for (unsigned row = 0; row < layout.height; ++row) rows[row] = samples.data() + row * row_bytes;
    std::vector<png_color> palette;
    Bytes alphas;
    for (const kiv::vec4u8 entry : layout.palette) {
        palette.push_back({entry.x, entry.y, entry.z});
        alphas.push_back(entry.w);
    }
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool encoded = encode_into(png, info, layout, out, rows.data(), palette.data(), alphas.data(),
                                     static_cast<int>(palette.size()));
    png_destroy_write_struct(&png, &info);
    EXPECT_TRUE(encoded);
    return out;
}

Bytes rgba_png(unsigned width, unsigned height, const std::vector<kiv::vec4u8>& pixels) {
    PngLayout layout{width, height, PNG_COLOR_TYPE_RGBA, 8, {}, {}, false};
    for (const kiv::vec4u8 pixel : pixels) layout.rows.insert(layout.rows.end(), {pixel.x, pixel.y, pixel.z, pixel.w});
    return encode_png(layout);
}

Bytes header_only_png(std::uint32_t width, std::uint32_t height) {
    return ChunkedPng().header(width, height, 8, 6).image_data({0}).end().bytes();
}

ChunkedPng::ChunkedPng() : bytes_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'} {}

ChunkedPng& ChunkedPng::chunk(const char* type, const Bytes& data) {
    put_chunk(bytes_, type, data);
    return *this;
}

ChunkedPng& ChunkedPng::chunk_claiming(const char* type, std::uint32_t length, const Bytes& data) {
    put_u32(bytes_, length);
    bytes_.insert(bytes_.end(), type, type + 4);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

ChunkedPng& ChunkedPng::header(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type) {
    Bytes fields;
    put_u32(fields, width);
    put_u32(fields, height);
    fields.insert(fields.end(), {static_cast<std::uint8_t>(bit_depth), static_cast<std::uint8_t>(colour_type), 0, 0, 0});
    return chunk("IHDR", fields);
}

ChunkedPng& ChunkedPng::image_data(const Bytes& filtered_rows) {
    Bytes compressed(compressBound(static_cast<uLong>(filtered_rows.size())));
    uLongf size = static_cast<uLongf>(compressed.size());
    EXPECT_EQ(compress(compressed.data(), &size, filtered_rows.data(), static_cast<uLong>(filtered_rows.size())), Z_OK);
    compressed.resize(size);
    return chunk("IDAT", compressed);
}

ChunkedPng& ChunkedPng::end() { return chunk("IEND", {}); }

ChunkedPng& ChunkedPng::break_crc() {
    bytes_.back() ^= 0x01;
    return *this;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

}  // namespace tool_test
