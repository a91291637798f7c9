// SPDX-License-Identifier: MIT
// The PNG writer: files any reader takes (chunks, CRCs and the zlib stream checked here with
// zlib itself), the pixels read back exactly, each row's filter the smallest by the
// estimate, and the same bytes in the Linux and the Windows build.
#include "png/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "png/png_reader.h"
#include "png_fixture.h"

namespace tool_test {
namespace {

using artifact_scan::RgbaImage;
using kiv::vec4u8;

// Calls `pixel` row by row with x running fastest, so pixel (x, y) lands at index y * width + x,
// and the vector holds exactly width * height entries.
RgbaImage image_of(unsigned width, unsigned height, const std::function<vec4u8(unsigned, unsigned)>& pixel) {
    RgbaImage image{width, height, {}};
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) image.pixels.push_back(pixel(x, y));
    return image;
}

// Bytes that look random but are the same on every run and platform.
std::uint8_t noise(unsigned x, unsigned y, unsigned channel) {
    // The arithmetic is unsigned 32-bit and wraps the same way everywhere, which the fixed digests
    // below depend on. noise(0, 0, 0) is 0, since nothing is ever added to the zero state.
    std::uint32_t state = x * 73856093u ^ y * 19349663u ^ channel * 83492791u;
    state ^= state >> 13;
    state *= 0x5bd1e995u;
    // The top byte is taken because the multiplication carries the low bits upwards into it.
    return static_cast<std::uint8_t>(state >> 24);
}

// What a heat map or a difference picture looks like: smooth colour,
// scattered marks, a flat band.
vec4u8 picture_pixel(unsigned x, unsigned y) {
    // Rows 0 to 5, 40 to 45 and so on are flat; elsewhere 4 of the 256 noise values, about one
    // pixel in 64, give a mark.
    if (y % 40 < 6) return {20, 22, 30, 255};
    if (noise(x, y, 9) < 4) return {255, 40, 40, 255};
    // The divisors suit the 401 by 299 image: x = 400 gives 255 and y = 298 gives 253. Alpha moves
    // between 249 and 255, so a lost or altered alpha shows up when the file is read back.
    return {static_cast<std::uint8_t>(x * 255 / 400), static_cast<std::uint8_t>(y * 255 / 300),
            static_cast<std::uint8_t>((x + y) / 3), static_cast<std::uint8_t>(255 - y % 7)};
}

std::uint32_t big_endian(const std::uint8_t* bytes) {
    // Each of the first three bytes is widened before its shift; as a plain int, a first byte of
    // 0x80 or more would be shifted into the sign bit.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// One chunk without its length and CRC, which chunks_of has already used.
struct Chunk {
    std::string type;
    Bytes data;
};

// The file's chunks, after its signature, each CRC checked with zlib's.
std::vector<Chunk> chunks_of(const Bytes& png) {
    static const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A wrong signature is recorded but does not stop the walk; a file under 8 bytes never enters
    // the loop and yields no chunks.
    EXPECT_TRUE(png.size() >= 8 && std::equal(signature.begin(), signature.end(), png.begin())) << "no PNG signature";
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at < png.size();) {
        // 12 bytes is the smallest chunk: length, type and CRC of four each. The check also keeps
        // the subtraction below from wrapping.
        if (png.size() - at < 12) {
            ADD_FAILURE() << "a chunk cut short at byte " << at;
            break;
        }
        const std::uint32_t length = big_endian(png.data() + at);
        if (png.size() - at - 12 < length) {
            ADD_FAILURE() << "a chunk longer than the file at byte " << at;
            break;
        }
        const std::uint8_t* type = png.data() + at + 4;
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // from the type on.
        const auto crc = static_cast<std::uint32_t>(crc32(0, type, length + 4));
        EXPECT_EQ(big_endian(type + 4 + length), crc) << "bad CRC of the chunk at byte " << at;
        chunks.push_back({std::string(type, type + 4), Bytes(type + 4, type + 4 + length)});
        // The IHDR chunk at byte 8 carries 13 bytes, so the next chunk starts at 33.
        at += 12 + length;
    }
    return chunks;
}

// The image data of the file as zlib inflates it: each row's filter byte
// and its filtered bytes.
Bytes inflated_rows(const std::vector<Chunk>& chunks, std::size_t expected) {
    // The IDAT chunks are joined before inflating, since one zlib stream runs across their
    // borders.
    Bytes stream;
    for (const Chunk& chunk : chunks)
        if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    // One spare byte lets a stream that is a byte too long inflate and show its true size to the
    // caller. uncompress takes the capacity in `size` and leaves the number of bytes written
    // there.
    Bytes rows(expected + 1);
    uLongf size = static_cast<uLongf>(rows.size());
    EXPECT_EQ(uncompress(rows.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    rows.resize(size);
    return rows;
}

std::vector<int> row_filters(const Bytes& rows, std::size_t row_bytes) {
    std::vector<int> filters;
    // Rows lie 1 + row_bytes apart: for 8 RGBA pixels the filter bytes are at 0, 33, 66 and so on.
    for (std::size_t at = 0; at < rows.size(); at += 1 + row_bytes) filters.push_back(rows[at]);
    return filters;
}

TEST(PngWriter, WritesAFileZlibReadsAndTheReaderLoadsBackExactly) {
    struct Case {
        const char* name;
        RgbaImage image;
        artifact_scan::PngEncoding encoding;
    };
    // The encodings list alpha, the zlib level and filter_per_row in that order; an empty pair of
    // braces takes the defaults.
    const Case cases[] = {
        {"one pixel", image_of(1, 1, [](unsigned, unsigned) { return vec4u8{1, 2, 3, 4}; }), {}},
        {"a picture of odd size", image_of(401, 299, picture_pixel), {}},
        {"noise over several IDAT chunks", image_of(300, 300, [](unsigned x, unsigned y) {
             // 300 by 300 RGBA pixels are 360,000 bytes that hardly compress, well past one 64 KiB
             // chunk.
             return vec4u8{noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), noise(x, y, 3)};
         }), {}},
        {"one column", image_of(1, 70, picture_pixel), {}},
        {"RGB, the alpha left out",
         image_of(64, 33, [](unsigned x, unsigned y) { return vec4u8{noise(x, y, 0), 7, 99, 255}; }), {false, 6}},
        {"stored, zlib level 0", image_of(90, 20, picture_pixel), {true, 0}},
        {"zlib level 9", image_of(90, 20, picture_pixel), {true, 9}},
        {"a filter chosen row by row", image_of(401, 299, picture_pixel), {true, 6, true}},
        {"RGB, a filter chosen row by row", image_of(77, 50, picture_pixel), {false, 1, true}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        const auto png = artifact_scan::encode_png(test.image, test.encoding, error);
        ASSERT_TRUE(png) << error;

        const std::vector<Chunk> chunks = chunks_of(*png);
        // IHDR, at least one IDAT and IEND. This has to be fatal, as front() and back() need a
        // chunk to exist.
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_TRUE(chunks.back().data.empty());
        const Bytes& header = chunks.front().data;
        ASSERT_EQ(header.size(), 13u);
        EXPECT_EQ(big_endian(header.data()), test.image.width);
        EXPECT_EQ(big_endian(header.data() + 4), test.image.height);
        const std::uint8_t colour_type = test.encoding.alpha ? 6 : 2;
        EXPECT_EQ(Bytes(header.begin() + 8, header.end()), (Bytes{8, colour_type, 0, 0, 0}))
            << "8 bits, RGBA or RGB, deflate, the standard filters, no interlacing";
        std::size_t idat_chunks = 0;
        for (std::size_t index = 1; index + 1 < chunks.size(); ++index) {
            EXPECT_EQ(chunks[index].type, "IDAT") << "only image data between IHDR and IEND";
            // Every chunk but the last full: the stream is cut, not flushed.
            if (index + 2 < chunks.size()) {
                // The last IDAT chunk is exempt, being whatever remains; the others must hold
                // exactly 65,536 bytes.
                EXPECT_EQ(chunks[index].data.size(), std::size_t{64} << 10);
            }
            ++idat_chunks;
        }
        // The check is tied to the case by its name, so renaming the case would silently drop it.
        if (std::string(test.name) == "noise over several IDAT chunks") {
            EXPECT_GT(idat_chunks, 1u);
        }

        const std::size_t row_bytes = std::size_t{test.image.width} * (test.encoding.alpha ? 4 : 3);
        const Bytes rows = inflated_rows(chunks, test.image.height * (1 + row_bytes));
        EXPECT_EQ(rows.size(), test.image.height * (1 + row_bytes)) << "the stream holds exactly the rows";
        for (const int filter : row_filters(rows, row_bytes)) {
            if (test.encoding.filter_per_row) {
                EXPECT_LE(filter, 4);
            } else {
                // This includes the first row, where the row above counts as zeros and Paeth comes
                // down to the left neighbour.
                EXPECT_EQ(filter, 4) << "Paeth on every row";
            }
        }

        const auto image = artifact_scan::decode_png(*png, {}, error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->width, test.image.width);
        EXPECT_EQ(image->height, test.image.height);
        std::vector<vec4u8> expected = test.image.pixels;
        // An RGB file stores no alpha and reads back opaque, while picture_pixel gives alphas
        // below 255, so the expectation is changed before comparing.
        if (!test.encoding.alpha)
            for (vec4u8& pixel : expected) pixel.w = 255;
        // Compared as a single truth value, so that a failure does not print up to 119,899 pixels.
        EXPECT_TRUE(image->pixels == expected) << "the pixels read back differ";
    }
}

// Chosen row by row (the benchmarks' pictures), each row gets the filter
// whose output has the smallest sum of bytes read as signed differences; of
// filters that tie, the lowest type.
TEST(PngWriter, ChosenRowByRowEachRowGetsTheFilterThatLeavesTheSmallestDifferences) {
    struct Case {
        const char* name;
        RgbaImage image;
        std::vector<int> filters;
    };
    // In the flat image, a first-row filter from the left leaves only the first pixel, 56 + 100 +
    // 50 + 1 = 207, as 200 reads as -56 and 255 as -1. Paeth gives the same sum there, and the
    // lower type 1 wins. Below, types 2 and 4 both leave 0, and 2 wins.
    const Case cases[] = {
        {"one flat colour: the first row from the left, the others from above",
         image_of(8, 4, [](unsigned, unsigned) { return vec4u8{200, 100, 50, 255}; }), {1, 2, 2, 2}},
        {"rows that repeat: from above", image_of(16, 4, [](unsigned x, unsigned) {
             // The colours ignore y, so from the second row on the row above predicts everything;
             // the first row is noise that no neighbour predicts well.
             return vec4u8{noise(x, 0, 0), noise(x, 0, 1), noise(x, 0, 2), 255};
         }), {0, 2, 2, 2}},
        {"a ramp along each row, rows far apart: from the left", image_of(16, 4, [](unsigned x, unsigned y) {
             // Along a row each colour byte is 3 above its left neighbour, while the rows differ
             // by 195, which as a signed byte reads -61.
             const auto value = static_cast<std::uint8_t>((y % 2 == 0 ? 5 : 200) + 3 * x);
             return vec4u8{value, value, value, 255};
         }), {1, 1, 1, 1}},
        {"columns on the left, rows on the right: Paeth below the first row", image_of(16, 4, [](unsigned x, unsigned y) {
             // On the left each pixel equals the one above, on the right the one to its left.
             // Paeth finds both: equal a and c give b, equal b and c give a. Filter 1 misses the
             // left half and filter 2 the right.
             const std::uint8_t value = x < 8 ? noise(x, 0, 0) : noise(0, y, 1);
             return vec4u8{value, value, value, 255};
         }), {1, 4, 4, 4}},
        {"a diagonal ramp, every other pixel raised: the average below the first row",
         image_of(32, 4, [](unsigned x, unsigned y) {
             // At (2, 2) the value is 42, with 36 on the left and 44 above: their average 40
             // leaves 2, the left neighbour alone 6. At (3, 2) it is 44 between 42 and 50, leaving
             // -2 against -6 from above.
             const auto value = static_cast<std::uint8_t>(40 + 4 * x - 4 * y + ((x + y) % 2 == 0 ? 2 : 0));
             // An alpha of 0 costs no filter anything. With 255, the average would lose 128 at the
             // left edge, where the missing neighbour counts as 0.
             return vec4u8{value, value, value, 0};
         }), {1, 3, 3, 3}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        const auto png = artifact_scan::encode_png(test.image, {true, 6, true}, error);
        ASSERT_TRUE(png) << error;
        const std::size_t row_bytes = std::size_t{test.image.width} * 4;
        EXPECT_EQ(row_filters(inflated_rows(chunks_of(*png), test.image.height * (1 + row_bytes)), row_bytes),
                  test.filters);
        const auto image = artifact_scan::decode_png(*png, {}, error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->pixels, test.image.pixels);
    }
}

// The same image gives the same file in every build: the digests were
// taken in the Linux build and must come out of the Windows one too. A
// change of zlib, of its settings or of the filter choice shows here.
TEST(PngWriter, TheSameImageGivesTheSameBytesInEveryBuild) {
    struct Case {
        const char* name;
        RgbaImage image;
        const char* sha256;
    };
    const Case cases[] = {
        {"a picture", image_of(401, 299, picture_pixel),
         "9c498fd0b1d13701c4af895aa9800a93dd7c8318c5a53a305202a5d1bc109678"},
        {"noise", image_of(300, 300, [](unsigned x, unsigned y) {
             return vec4u8{noise(x, y, 0), noise(x, y, 1), noise(x, y, 2), 255};
         }), "65ba2078912a832739fba399fd9e5f97a01a4b4cec381a4508949dd56289cca5"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        // This is the overload without a PngEncoding, so the digests pin its own settings.
        const auto png = artifact_scan::encode_png(test.image, error);
        ASSERT_TRUE(png) << error;
        EXPECT_EQ(artifact_scan::sha256_hex(png->data(), png->size()), test.sha256) << png->size() << " bytes";
    }
}

TEST(PngWriter, RefusesWhatItCannotWriteWithItsReason) {
    RgbaImage short_of_pixels = image_of(4, 4, picture_pixel);
    // 15 pixels are left while width and height still promise 16.
    short_of_pixels.pixels.pop_back();
    struct Case {
        const char* name;
        RgbaImage image;
        artifact_scan::PngEncoding encoding;
        const char* reason;
    };
    // With 5 by 0 the pixel count does match the size, both being 0, so comparing the two would
    // not be enough to refuse it. The level cases use a valid image, leaving the level as the only
    // reason.
    const Case cases[] = {
        {"no pixels", RgbaImage{}, {}, "no image to write"},
        {"no rows", RgbaImage{5, 0, {}}, {}, "no image to write"},
        {"fewer pixels than its size", short_of_pixels, {}, "no image to write"},
        {"a zlib level past 9", image_of(2, 2, picture_pixel), {true, 10},
         "cannot encode PNG: zlib level 10 is not 0 to 9"},
        {"a negative zlib level", image_of(2, 2, picture_pixel), {true, -1},
         "cannot encode PNG: zlib level -1 is not 0 to 9"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        EXPECT_FALSE(artifact_scan::encode_png(test.image, test.encoding, error));
        // The whole text is compared, including the rejected level, so rewording a message means
        // changing it here too.
        EXPECT_EQ(error, test.reason);
    }
}

}  // namespace
}  // namespace tool_test
