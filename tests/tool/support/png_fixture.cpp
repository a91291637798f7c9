// SPDX-License-Identifier: MIT
// PNG test files encoded here for any layout, with every row filter and interlacing, or put
// together chunk by chunk with CRCs of our own, so that broken ones can be made on purpose.
#include "png_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tool_test {

namespace {

// Writes the most significant byte first, as PNG stores its 32-bit fields; the cast keeps the low
// eight bits of each shift, so 0x00000102 goes out as 00 00 01 02.
void put_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data but not the length. That is
// why `start` is taken after the length is written and before the type. `type` must have four
// characters; its terminator is not copied.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Samples per pixel. A palette pixel is one index, so type 3 counts as one however many colours
// its entries hold; any number not listed is treated like type 6.
unsigned channels_of(int colour_type) {
    switch (colour_type) {
        case 0: case 3: return 1;
        case 4: return 2;
        case 2: return 3;
        default: return 4;
    }
}

// The pixel's bits, bits_per_pixel of them from bit x × bits_per_pixel of
// the row, most significant first, as PNG packs them.
void copy_pixel(const std::uint8_t* from_row, std::size_t from_x, std::uint8_t* to_row, std::size_t to_x,
                unsigned bits_per_pixel) {
    if (bits_per_pixel >= 8) {
        const std::size_t bytes = bits_per_pixel / 8;
        std::copy_n(from_row + from_x * bytes, bytes, to_row + to_x * bytes);
        return;
    }
    // Pixels of 1, 2 or 4 bits never straddle a byte, so one byte on each side is enough. With 2
    // bits, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, then masked with 3.
    const std::size_t from_bit = from_x * bits_per_pixel, to_bit = to_x * bits_per_pixel;
    const unsigned mask = (1u << bits_per_pixel) - 1;
    const unsigned value = from_row[from_bit / 8] >> (8 - bits_per_pixel - from_bit % 8) & mask;
    const unsigned shift = 8 - bits_per_pixel - to_bit % 8;
    // Only the target pixel's bits are cleared before the value goes in, so its neighbours in the
    // same byte survive.
    to_row[to_bit / 8] = static_cast<std::uint8_t>((to_row[to_bit / 8] & ~(mask << shift)) | value << shift);
}

// Appends the row, filtered with `type` against the row above (empty for
// a pass's first row), behind its filter byte.
void put_filtered(Bytes& out, int type, const Bytes& row, const Bytes& above, unsigned stride) {
    out.push_back(static_cast<std::uint8_t>(type));
    for (std::size_t at = 0; at < row.size(); ++at) {
        // Predictions come from the unfiltered bytes of `row` and `above`, not from what was
        // written to `out`, since a decoder has the restored bytes at this point. Neighbours
        // outside the image count as 0.
        const int left = at >= stride ? row[at - stride] : 0;
        const int up = above.empty() ? 0 : above[at];
        const int up_left = at >= stride && !above.empty() ? above[at - stride] : 0;
        int predicted = 0;
        switch (type) {
            case 1: predicted = left; break;
            case 2: predicted = up; break;
            // The sum is taken in int and so does not wrap at 256: 200 and 100 give 150.
            case 3: predicted = (left + up) / 2; break;
            case 4: {
                const int guess = left + up - up_left;
                const int to_left = std::abs(guess - left), to_up = std::abs(guess - up);
                const int to_up_left = std::abs(guess - up_left);
                // Paeth's choice; ties must go to left, then up, then up-left, or decoders would
                // restore other bytes. With left 10, up 20 and up-left 12 the guess is 18, the
                // distances are 8, 2 and 6, and up is taken.
                predicted = to_left <= to_up && to_left <= to_up_left ? left : to_up <= to_up_left ? up : up_left;
                break;
            }
        }
        // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, and adding 10 back
        // gives 5.
        out.push_back(static_cast<std::uint8_t>(row[at] - predicted));
    }
}

}  // namespace

Bytes encode_png(const PngLayout& layout) {
    const unsigned bits_per_pixel = channels_of(layout.colour_type) * static_cast<unsigned>(layout.bit_depth);
    // Filters work on whole bytes, so pixels smaller than a byte use the byte before: 1-bit grey
    // gives 1, 16-bit RGBA gives 8.
    const unsigned stride = std::max(1u, bits_per_pixel / 8);
    // Rows end on a byte boundary, so the size is rounded up: 5 pixels of 2 bits are 10 bits and
    // take 2 bytes.
    const std::size_t row_bytes = (std::size_t{layout.width} * bits_per_pixel + 7) / 8;
    EXPECT_EQ(layout.rows.size(), row_bytes * layout.height) << "the rows do not fit the layout";

    // Adam7's passes, as (x0, y0, dx, dy); one pass of the whole image otherwise.
    struct Pass {
        unsigned x0, y0, dx, dy;
    };
    static constexpr Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr Pass whole[] = {{0, 0, 1, 1}};
    const std::vector<Pass> passes = layout.interlaced ? std::vector<Pass>(std::begin(adam7), std::end(adam7))
                                                       : std::vector<Pass>(std::begin(whole), std::end(whole));
    Bytes filtered;
    // Counted across passes, so the filter cycle does not restart with each one. In an 8 × 8
    // interlaced image the first three passes have one row each and get filters 0, 1 and 2.
    unsigned rows_written = 0;
    for (const Pass& pass : passes) {
        // Columns of the image that fall in this pass, rounded up: width 5 with x0 = 4 and dx = 8
        // gives (1 + 7) / 8 = 1. The comparison keeps the unsigned subtraction from wrapping when
        // the image ends before x0.
        const unsigned width = layout.width > pass.x0 ? (layout.width - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const unsigned height = layout.height > pass.y0 ? (layout.height - pass.y0 + pass.dy - 1) / pass.dy : 0;
        if (width == 0 || height == 0) continue;  // an empty pass holds no rows
        // Starts empty for each pass, because a pass is filtered as an image of its own and its
        // first row has nothing above it.
        Bytes above;
        for (unsigned y = 0; y < height; ++y) {
            // Pixels are packed afresh from the row's first bit; the unused bits at its end stay
            // 0.
            Bytes row((std::size_t{width} * bits_per_pixel + 7) / 8, 0);
            const std::uint8_t* source = layout.rows.data() + std::size_t{pass.y0 + y * pass.dy} * row_bytes;
            for (unsigned x = 0; x < width; ++x) copy_pixel(source, pass.x0 + x * pass.dx, row.data(), x, bits_per_pixel);
            // The encoder's choice: the five filters in turn, row after row.
            const int type = layout.filter >= 0 ? layout.filter : static_cast<int>(rows_written % 5);
            put_filtered(filtered, type, row, above, stride);
            above = std::move(row);
            ++rows_written;
        }
    }
    // compressBound gives the worst case, so the buffer cannot be too small. `size` goes in as the
    // capacity and comes back as the length used, to which the buffer is then cut.
    Bytes compressed(compressBound(static_cast<uLong>(filtered.size())));
    uLongf size = static_cast<uLongf>(compressed.size());
    EXPECT_EQ(compress2(compressed.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 6), Z_OK);
    compressed.resize(size);

    Bytes header;
    put_u32(header, layout.width);
    put_u32(header, layout.height);
    header.insert(header.end(), {static_cast<std::uint8_t>(layout.bit_depth), static_cast<std::uint8_t>(layout.colour_type),
                                 0, 0, static_cast<std::uint8_t>(layout.interlaced ? 1 : 0)});
    ChunkedPng png;
    png.chunk("IHDR", header);
    // PNG wants PLTE before tRNS and both before the first IDAT, so the palette is written here.
    if (layout.colour_type == 3) {
        Bytes colours, alphas;
        for (const kiv::vec4u8 entry : layout.palette) {
            colours.insert(colours.end(), {entry.x, entry.y, entry.z});
            alphas.push_back(entry.w);
        }
        png.chunk("PLTE", colours).chunk("tRNS", alphas);
    }
    // IDAT chunks of 8 KiB, as encoders cut them.
    constexpr std::size_t chunk_bytes = 8192;
    // The chunks carry consecutive pieces of one zlib stream: 20000 bytes become 8192, 8192 and
    // 3616.
    for (std::size_t from = 0; from < compressed.size(); from += chunk_bytes) {
        const auto begin = compressed.begin() + static_cast<std::ptrdiff_t>(from);
        png.chunk("IDAT", Bytes(begin, begin + static_cast<std::ptrdiff_t>(std::min(chunk_bytes, compressed.size() - from))));
    }
    return png.end().bytes();
}

Bytes rgba_png(unsigned width, unsigned height, const std::vector<kiv::vec4u8>& pixels) {
    // Colour type 6 at 8 bits; `filter` keeps its default of -1, so the rows go through the five
    // filters in turn.
    PngLayout layout{width, height, 6, 8, {}, {}, false};
    for (const kiv::vec4u8 pixel : pixels) layout.rows.insert(layout.rows.end(), {pixel.x, pixel.y, pixel.z, pixel.w});
    return encode_png(layout);
}

Bytes header_only_png(std::uint32_t width, std::uint32_t height) {
    // The IDAT unpacks to a single zero byte, less than even a 1 × 1 RGBA image needs (a filter
    // byte and four samples).
    return ChunkedPng().header(width, height, 8, 6).image_data({0}).end().bytes();
}

ChunkedPng::ChunkedPng() : bytes_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'} {}

ChunkedPng& ChunkedPng::chunk(const char* type, const Bytes& data) {
    put_chunk(bytes_, type, data);
    return *this;
}

// Writes no CRC, so a reader that trusts `length` takes whatever follows as this chunk's data.
// break_crc() straight after it would flip a bit of the data instead.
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

// `filtered_rows` is compressed as it stands, with no check against the header, so rows of the
// wrong size or with unknown filter types can be written.
ChunkedPng& ChunkedPng::image_data(const Bytes& filtered_rows) {
    Bytes compressed(compressBound(static_cast<uLong>(filtered_rows.size())));
    uLongf size = static_cast<uLongf>(compressed.size());
    EXPECT_EQ(compress(compressed.data(), &size, filtered_rows.data(), static_cast<uLong>(filtered_rows.size())), Z_OK);
    compressed.resize(size);
    return chunk("IDAT", compressed);
}

ChunkedPng& ChunkedPng::end() { return chunk("IEND", {}); }

ChunkedPng& ChunkedPng::break_crc() {
    // A chunk's CRC is its last field, so the file's last byte belongs to it. Call this right
    // after the chunk to be broken; a second call would restore the CRC.
    bytes_.back() ^= 0x01;
    return *this;
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed assertion ends this function only; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(file.good()) << path;
}

}  // namespace tool_test
