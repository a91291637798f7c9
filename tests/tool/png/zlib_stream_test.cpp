// SPDX-License-Identifier: MIT
// The image data's zlib stream past its header: its end, its checksum and data beyond the
// rows, wherever the IDAT chunks cut it. This is where the two inflate routes (ISA-L, zlib)
// could part, each finding the end of the rows its own way; this program runs on both.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "png/png_reader.h"
#include "png_fixture.h"

namespace tool_test {
namespace {

// A 4 × 3 RGBA image's rows, filter type 0, every byte its own value.
Bytes image_rows() {
    Bytes rows;
    for (int row = 0; row < 3; ++row) {
        rows.push_back(0);
        for (int at = 0; at < 16; ++at) rows.push_back(static_cast<std::uint8_t>(row * 16 + at));
    }
    return rows;
}

// The data deflated in one go at `level`, or, with `flushed`, in two
// halves with a sync flush between and after them, so the stream goes on
// with empty blocks after its last byte of data.
Bytes deflated(const Bytes& data, int level, bool flushed = false) {
    z_stream zlib{};
    EXPECT_EQ(deflateInit(&zlib, level), Z_OK);
    Bytes out(deflateBound(&zlib, static_cast<uLong>(data.size())) + 64);
    zlib.next_out = out.data();
    zlib.avail_out = static_cast<uInt>(out.size());
    zlib.next_in = const_cast<Bytef*>(data.data());
    if (flushed) {
        zlib.avail_in = static_cast<uInt>(data.size() / 2);
        EXPECT_EQ(deflate(&zlib, Z_SYNC_FLUSH), Z_OK);
        zlib.avail_in = static_cast<uInt>(data.size() - data.size() / 2);
        EXPECT_EQ(deflate(&zlib, Z_SYNC_FLUSH), Z_OK);
    } else {
        zlib.avail_in = static_cast<uInt>(data.size());
    }
    EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
    out.resize(zlib.total_out);
    deflateEnd(&zlib);
    return out;
}

Bytes png_cut_at(const Bytes& stream, std::size_t cut) {
    ChunkedPng png;
    png.header(4, 3, 8, 6);
    if (cut > 0) png.chunk("IDAT", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    png.chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
    return png.end().bytes();
}

Bytes png_byte_by_byte(const Bytes& stream) {
    ChunkedPng png;
    png.header(4, 3, 8, 6);
    for (const std::uint8_t byte : stream) png.chunk("IDAT", {byte});
    return png.end().bytes();
}

TEST(PngZlibStream, ItsEndItsChecksumAndDataPastTheRowsAreFoundWhereverTheChunksCutIt) {
    const Bytes rows = image_rows();
    Bytes one_more = rows;
    one_more.push_back(0x55);
    const Bytes whole = deflated(rows, 6);
    struct Case {
        const char* name;
        Bytes stream;
        const char* reason;  // nothing: the image loads
    };
    const Case cases[] = {
        {"the rows, compressed", whole, nullptr},
        {"the rows in stored blocks", deflated(rows, 0), nullptr},
        {"the rows, then empty blocks before the end", deflated(rows, 6, true), nullptr},
        {"a byte more than the rows", deflated(one_more, 6), "too much image data"},
        {"a byte more than the rows, stored", deflated(one_more, 0), "too much image data"},
        {"a byte more, after a flush", deflated(one_more, 6, true), "too much image data"},
        {"a wrong checksum", [&] {
             Bytes broken = whole;
             broken.back() ^= 0x01;
             return broken;
         }(), "corrupt compressed data"},
        {"the checksum cut off", Bytes(whole.begin(), whole.end() - 4), "not enough image data"},
        {"half the checksum cut off", Bytes(whole.begin(), whole.end() - 2), "not enough image data"},
    };
    for (const Case& test : cases) {
        std::vector<std::pair<std::string, Bytes>> files;
        for (std::size_t cut = 0; cut < test.stream.size(); ++cut)
            files.emplace_back("cut at byte " + std::to_string(cut), png_cut_at(test.stream, cut));
        files.emplace_back("a chunk a byte", png_byte_by_byte(test.stream));
        for (const auto& [cutting, png] : files) {
            SCOPED_TRACE(std::string(test.name) + ", " + cutting);
            std::string error;
            const auto image = artifact_scan::decode_png(png, {}, error);
            if (test.reason == nullptr) {
                ASSERT_TRUE(image) << error;
                ASSERT_EQ(image->pixels.size(), 12u);
                EXPECT_EQ(image->pixels[5], (kiv::vec4u8{20, 21, 22, 23}));
            } else {
                EXPECT_FALSE(image);
                EXPECT_EQ(error, std::string("truncated or corrupt PNG data (") + test.reason + ")");
            }
        }
    }
}

}  // namespace
}  // namespace tool_test
