// SPDX-License-Identifier: MIT
// The zlib header of the image data, refused when it asks for a preset
// dictionary or a window larger than 32 KiB, however the IDAT chunks cut it.
#include <gtest/gtest.h>
#include <zlib.h>

#include "png/png_reader.h"
#include "png_fixture.h"

namespace tool_test {
namespace {

// One red RGBA pixel, with its row's filter byte.
const Bytes red_row{0, 255, 0, 0, 255};

Bytes compressed(const Bytes& raw) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 9), Z_OK);
    out.resize(size);
    return out;
}

// The stream with its header's first byte `cmf` and flag bits `flags`, the
// header's check bits made right again.
Bytes with_header(Bytes stream, std::uint8_t cmf, std::uint8_t flags) {
    stream[0] = cmf;
    stream[1] = flags & 0xe0;
    stream[1] = static_cast<std::uint8_t>(stream[1] + (31 - (cmf * 256u + stream[1]) % 31) % 31);
    return stream;
}

// The PNG with the stream cut into IDAT chunks at `cuts`.
Bytes png_of(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    ChunkedPng png;
    png.header(1, 1, 8, 6);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        png.chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        from = cut;
    }
    png.chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end()));
    return png.end().bytes();
}

TEST(PngZlibHeader, APresetDictionaryOrAWindowPast32KiBIsRefusedInEveryChunking) {
    const Bytes stream = compressed(red_row);
    const std::vector<std::vector<std::size_t>> chunkings = {{}, {1}, {2}, {1, 2}, {2, 6}};
    const struct {
        const char* name;
        Bytes stream;
        bool valid;
    } cases[] = {
        {"the stream as written", stream, true},
        {"a window of 32 KiB, said again", with_header(stream, 0x78, stream[1]), true},
        {"a preset dictionary", with_header(stream, 0x78, 0x20 | (stream[1] & 0xc0)), false},
        {"a window of 64 KiB (CINFO 8)", with_header(stream, 0x88, stream[1]), false},
        {"a method other than deflate", with_header(stream, 0x77, stream[1]), false},
        {"a header whose check bits are wrong", [&] {
             Bytes broken = stream;
             broken[1] ^= 1;
             return broken;
         }(), false},
    };
    for (const auto& test : cases) {
        for (const auto& cuts : chunkings) {
            SCOPED_TRACE(std::string(test.name) + ", cut at " + std::to_string(cuts.empty() ? 0 : cuts[0]));
            std::string error;
            const auto image = artifact_scan::decode_png(png_of(test.stream, cuts), artifact_scan::PngLimits{}, error);
            EXPECT_EQ(image.has_value(), test.valid) << error;
            if (!test.valid) {
                EXPECT_NE(error.find("corrupt compressed data"), std::string::npos) << error;
            }
        }
    }
}

}  // namespace
}  // namespace tool_test
