// SPDX-License-Identifier: MIT
// The PNG reader on files written here: every row filter on every sample
// layout, with and without interlacing, the 16-bit scaling, and the rules for
// chunks that are damaged, out of place or lying about their length.
#include "png/png_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "png/png_reconstruct.h"
#include "png_fixture.h"

namespace tool_test {
namespace {

using kiv::vec4u8;

// A picture in one colour type and bit depth, and the RGBA8 pixels it must
// load as. Values vary per pixel and channel, so every filter predicts
// something different from the plain samples.
struct Picture {
    // `png.rows` holds the plain samples, without filter bytes and in normal row order. encode_png
    // applies filter and interlacing from the layout's other fields, so tests can change those
    // without touching `expected`.
    PngLayout png;
    std::vector<vec4u8> expected;
};

// The x * y term makes the step between neighbours depend on the row: 37 in row 0, 44 in row 1
// (before the remainder), so a predictor using the wrong row or pixel gives wrong values. The
// remainder keeps the result within a byte.
std::uint8_t value_at(unsigned x, unsigned y, unsigned channel) {
    return static_cast<std::uint8_t>((x * 37 + y * 91 + channel * 53 + x * y * 7) % 251);
}

// Rows repeat every `period` rows, so the compressed data refers back to
// earlier rows (up to the stream's 32 KiB window) as encoders make it do.
Picture picture(int colour_type, int bit_depth, unsigned width, unsigned height, unsigned period = 0) {
    Picture result{{width, height, colour_type, bit_depth, {}, {}, false}, {}};
    Bytes& rows = result.png.rows;
    // Writes one sample, high byte first as PNG stores it. The low byte differs from the high one
    // by at most 0x5a = 90, less than half of 257, so rounding gives `value` again: 37 is stored
    // as 37, 127, which is 9599, and 9599 / 257 = 37.35.
    auto put = [&](std::uint8_t value) {
        rows.push_back(value);
        if (bit_depth == 16) rows.push_back(static_cast<std::uint8_t>(value ^ 0x5a));  // scales back to `value`
    };
    for (unsigned y = 0; y < height; ++y) {
        // Starts afresh with each row, since PNG rows begin on a byte boundary.
        std::uint8_t packed = 0;
        for (unsigned x = 0; x < width; ++x) {
            // With a period of 3, row 4 takes the values of row 1; a period of 0 means no repeats.
            const unsigned v = period > 0 ? y % period : y;
            const std::uint8_t r = value_at(x, v, 0), g = value_at(x, v, 1), b = value_at(x, v, 2), a = value_at(x, v, 3);
            switch (colour_type) {
                case 0: put(r); result.expected.push_back({r, r, r, 255}); break;
                case 2: put(r), put(g), put(b); result.expected.push_back({r, g, b, 255}); break;
                case 4: put(r), put(a); result.expected.push_back({r, r, r, a}); break;
                case 6: put(r), put(g), put(b), put(a); result.expected.push_back({r, g, b, a}); break;
                case 3: {  // 2 bits an index, four to a byte
                    // Uses y itself, so `period` has no effect on palette pictures; their rows
                    // repeat every second row anyway.
                    const unsigned index = (x + 2 * y) % 4;
                    // The leftmost pixel takes the highest bits: row 0 starts with the indices 0,
                    // 1, 2, 3, which pack to binary 00011011, or 27.
                    packed = static_cast<std::uint8_t>(packed | index << (6 - 2 * (x % 4)));
                    // A byte is written when it is full or the row ends. A row of 13 pixels takes
                    // four bytes, the last with a single index in its top two bits. The exchange
                    // also clears `packed` for the next byte.
                    if (x % 4 == 3 || x + 1 == width) rows.push_back(std::exchange(packed, 0));
                    result.expected.push_back({static_cast<std::uint8_t>(60 * index), 200, 7, 255});
                    break;
                }
            }
        }
    }
    // The entries have to match the colours put into `expected` above: index 2 is {120, 200, 7} in
    // both.
    if (colour_type == 3)
        for (std::uint8_t index = 0; index < 4; ++index) result.png.palette.push_back({std::uint8_t(60 * index), 200, 7, 255});
    return result;
}

std::optional<artifact_scan::RgbaImage> decode(const Bytes& bytes, std::string& error) {
    return artifact_scan::decode_png(bytes, {}, error);
}

TEST(PngReader, EveryRowFilterOnEverySampleLayoutReconstructsThePixels) {
    struct Layout {
        const char* name;
        int colour_type, bit_depth;
    };
    // Filter strides of 1 (grey 8, palette), 2, 3, 4, 6 and 8 bytes.
    const Layout layouts[] = {{"grey 8", 0, 8},   {"grey 16", 0, 16}, {"grey + alpha 8", 4, 8}, {"RGB 8", 2, 8},
                              {"RGBA 8", 6, 8},   {"RGB 16", 2, 16},  {"RGBA 16", 6, 16},    {"palette 2", 3, 2}};
    for (const Layout& layout : layouts) {
        for (const bool interlaced : {false, true}) {
            // The five filter types PNG defines: none, sub, up, average and Paeth.
            for (int filter = 0; filter <= 4; ++filter) {
                SCOPED_TRACE(std::string(layout.name) + (interlaced ? ", interlaced" : "") + ", filter " +
                             std::to_string(filter));
                // 13 × 11: no Adam7 pass is whole, a few are one pixel wide.
                Picture test = picture(layout.colour_type, layout.bit_depth, 13, 11);
                // Only the encoding changes here. The expected pixels stay as they are, because
                // neither interlacing nor a filter may alter what is loaded.
                test.png.interlaced = interlaced;
                test.png.filter = filter;
                std::string error;
                const auto image = decode(encode_png(test.png), error);
                ASSERT_TRUE(image) << error;
                ASSERT_EQ(image->width, 13u);
                ASSERT_EQ(image->height, 11u);
                EXPECT_EQ(image->pixels, test.expected);
            }
        }
    }
}

// Rows of 4 MiB and more are reconstructed on a thread that follows the
// inflater, in the image's own memory where they fit, writing only what
// the inflater no longer reads back.
TEST(PngReader, LargeImagesAreReconstructedWhileTheyAreInflated) {
    struct Case {
        const char* name;
        int colour_type;
        unsigned width, height;
        bool interlaced;
        int filter;
    };
    // The sizes keep the rows above 4 MiB (4194304 bytes): 1000 × (1 + 4 × 1100) = 4401000 for
    // RGBA and 1100 × (1 + 3 × 1300) = 4291100 for RGB. Smaller pictures would not reach the code
    // this test is for.
    const Case cases[] = {
        {"RGBA 8, no filter", 6, 1100, 1000, false, 0},  {"RGBA 8, sub", 6, 1100, 1000, false, 1},
        {"RGBA 8, up", 6, 1100, 1000, false, 2},         {"RGBA 8, average", 6, 1100, 1000, false, 3},
        {"RGBA 8, Paeth", 6, 1100, 1000, false, 4},      {"RGB 8, Paeth", 2, 1300, 1100, false, 4},
        {"RGBA 8 interlaced, average", 6, 1100, 1000, true, 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // With a period of 3, the equal row of a non-interlaced RGBA picture lies 3 × 4401 = 13203
        // bytes back, well inside the 32 KiB window.
        Picture large = picture(test.colour_type, 8, test.width, test.height, 3);
        large.png.interlaced = test.interlaced;
        large.png.filter = test.filter;
        std::string error;
        const auto image = decode(encode_png(large.png), error);
        ASSERT_TRUE(image) << error;
        EXPECT_TRUE(image->pixels == large.expected);
    }

    // Damage the follower meets: a row filter that does not exist, and rows
    // that never come.
    const unsigned width = 1100, height = 1000;
    // Every row is a filter byte and 4400 sample bytes, all zero, so each starts out as a valid
    // row with filter type 0.
    Bytes rows(std::size_t{height} * (1 + 4 * width), 0);
    // The filter byte of the last row but one, so the follower has nearly the whole image behind
    // it when it meets the damage.
    rows[std::size_t{height - 2} * (1 + 4 * width)] = 9;
    std::string error;
    EXPECT_FALSE(decode(ChunkedPng().header(width, height, 8, 6).image_data(rows).end().bytes(), error));
    EXPECT_NE(error.find("unknown row filter 9"), std::string::npos) << error;
    // Half of 4401000 bytes is exactly 500 whole rows. The row with filter 9 is cut away too,
    // which leaves the missing rows as the only fault, while the header still promises 1000.
    rows.resize(rows.size() / 2);
    EXPECT_FALSE(decode(ChunkedPng().header(width, height, 8, 6).image_data(rows).end().bytes(), error));
    EXPECT_NE(error.find("not enough image data"), std::string::npos) << error;
}

// The rule that makes that safe: with the rows inflated into the image's own
// memory, no pixel is written into the inflater's last 32 KiB of output,
// which it may still copy from, until it has finished.
TEST(PngReader, ReconstructionWritesNothingTheInflaterStillReads) {
    namespace png = artifact_scan::png;
    const png::Layout layout{1100, 20, 8, png::rgba, false};
    const std::size_t row_bytes = 4 * 1100;
    // The inflated rows need 20 bytes more than the pixels, one filter byte a row, so the vector
    // gets 88020 / 4 = 22005 pixels instead of 22000. Adding 3 before the division rounds up.
    artifact_scan::RgbaImage image{1100, 20, std::vector<vec4u8>((20 * (row_bytes + 1) + 3) / 4)};
    auto* bytes = reinterpret_cast<std::uint8_t*>(image.pixels.data());
    for (std::size_t row = 0; row < 20; ++row)  // filter type 0, every byte its row's number
        std::memset(bytes + row * (row_bytes + 1) + 1, static_cast<int>(row), row_bytes);
    // A copy of the inflater's output from before any reconstruction, to compare with once `bytes`
    // is being overwritten.
    const Bytes inflated(bytes, bytes + 20 * (row_bytes + 1));
    const png::Colours colours;
    // `bytes` points into `image`, so the rows are read from the very memory the pixels are
    // written to.
    png::RowReconstruction rows(layout, colours, bytes, true, image);

    std::string error;
    // Ten of the twenty rows, 44010 bytes, are taken as inflated so far, and the stream as not
    // finished.
    const std::size_t produced = 10 * (row_bytes + 1);
    ASSERT_TRUE(rows.advance(produced, false, error)) << error;
    // 44010 - 32768 = 11242. Finished rows have no filter byte, so rows 0 and 1 end at 4400 and
    // 8800, before that point, while row 2 would end at 13200 and has to wait.
    const std::size_t read_back_from = produced - 32768;
    // The comparison runs to the end of the buffer, so it also covers the rows the inflater has
    // yet to produce.
    EXPECT_TRUE(std::equal(inflated.begin() + static_cast<std::ptrdiff_t>(read_back_from), inflated.end(),
                           bytes + read_back_from))
        << "bytes the inflater may still read were written";
    EXPECT_EQ(bytes[2 * row_bytes - 1], 1) << "rows 0 and 1, which end before them, are done";
    EXPECT_FALSE(rows.done());

    // The count is the total produced so far, not what was added since the last call. With the
    // stream finished, nothing is read back any more and the remaining rows may be written.
    ASSERT_TRUE(rows.advance(inflated.size(), true, error)) << error;
    EXPECT_TRUE(rows.done());
    for (std::size_t row = 0; row < 20; ++row) {
        SCOPED_TRACE(row);
        // Row r moves from offset 4401 × r + 1 to 4400 × r, always towards the front. Row 19, for
        // instance, now starts at 83600, where a byte of row 18 was before.
        EXPECT_EQ(bytes[row * row_bytes], row);
        EXPECT_EQ(bytes[(row + 1) * row_bytes - 1], row);
    }
}

TEST(PngReader, InterlacedImagesOfEverySmallSizeLoadWhole) {
    // Sizes this small leave some Adam7 passes without pixels, and such a pass has no bytes in the
    // stream, not even filter bytes. The second pass starts at column 4, so it is empty up to a
    // width of 4; the third starts at row 4, so it is empty up to a height of 4.
    for (const unsigned width : {1u, 2u, 3u, 5u, 8u, 9u}) {
        for (const unsigned height : {1u, 2u, 4u, 7u, 9u}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            Picture test = picture(6, 8, width, height);
            test.png.interlaced = true;
            std::string error;
            const auto image = decode(encode_png(test.png), error);
            ASSERT_TRUE(image) << error;
            EXPECT_EQ(image->pixels, test.expected);
        }
    }
}

TEST(PngReader, SixteenBitSamplesScaleToTheNearestEightBitValue) {
    // Every 16-bit value once, as a 256 × 256 grey image.
    PngLayout png{256, 256, 0, 16, {}, {}, false};
    // The samples go in ascending order, so the pixel at index `value` holds just that value: 258
    // is stored as the bytes 1, 2 and lies at x = 2, y = 1.
    for (unsigned value = 0; value < 65536; ++value)
        png.rows.insert(png.rows.end(), {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    std::string error;
    const auto image = decode(encode_png(png), error);
    ASSERT_TRUE(image) << error;
    for (unsigned value = 0; value < 65536; ++value) {
        // value × 255 / 65535, rounded to the nearest integer (no ties occur).
        const auto nearest = static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
        ASSERT_EQ(image->pixels[value], (vec4u8{nearest, nearest, nearest, 255})) << "16-bit value " << value;
    }
}

// One opaque red 2 × 1 RGBA image's rows, filter type 0.
const Bytes red_rows = {0, 255, 0, 0, 255, 255, 0, 0, 255};

TEST(PngReader, ChunksOutOfPlaceOrDamagedAreIgnoredWhereTheImageDoesNotNeedThem) {
    const Bytes rgb_rows = {0, 10, 20, 30, 40, 50, 60};  // a 2 × 1 RGB image
    // Encoded once without a header or an end, as a source of compressed bytes for the cases that
    // build their IDAT chunks by hand.
    const Bytes rgb_idat = ChunkedPng().image_data(rgb_rows).bytes();
    struct Case {
        const char* name;
        Bytes png;
        std::vector<vec4u8> expected;
    };
    const std::vector<vec4u8> rgb_pixels = {{10, 20, 30, 255}, {40, 50, 60, 255}};
    // The same tRNS key, the 16-bit samples 10, 20, 30, comes intact, damaged and too late. It
    // matches the first pixel, so an alpha of 0 there shows that the chunk was used and 255 that
    // it was ignored.
    const Case cases[] = {
        {"a text chunk with a bad CRC",
         ChunkedPng().header(2, 1, 8, 2).chunk("tEXt", {'a', 0, 'b'}).break_crc().image_data(rgb_rows).end().bytes(),
         rgb_pixels},
        {"tRNS with a bad CRC: no transparency",
         ChunkedPng().header(2, 1, 8, 2).chunk("tRNS", {0, 10, 0, 20, 0, 30}).break_crc().image_data(rgb_rows).end().bytes(),
         rgb_pixels},
        {"tRNS keys the first pixel",
         ChunkedPng().header(2, 1, 8, 2).chunk("tRNS", {0, 10, 0, 20, 0, 30}).image_data(rgb_rows).end().bytes(),
         {{10, 20, 30, 0}, {40, 50, 60, 255}}},
        {"tRNS after the image data",
         ChunkedPng().header(2, 1, 8, 2).image_data(rgb_rows).chunk("tRNS", {0, 10, 0, 20, 0, 30}).end().bytes(),
         rgb_pixels},
        {"tRNS of the wrong size for RGB",
         ChunkedPng().header(2, 1, 8, 2).chunk("tRNS", {0, 10}).image_data(rgb_rows).end().bytes(), rgb_pixels},
        {"a palette in an RGB image, after the image data",
         ChunkedPng().header(2, 1, 8, 2).image_data(rgb_rows).chunk("PLTE", {1, 2, 3}).end().bytes(), rgb_pixels},
        {"IDAT chunks after another chunk add nothing",
         ChunkedPng().header(2, 1, 8, 2).image_data(rgb_rows).chunk("tEXt", {'a', 0}).image_data({0, 1, 1, 1, 1, 1, 1})
             .end().bytes(),
         rgb_pixels},
        {"data after the end of the compressed stream",
         [&] {
             ChunkedPng png;
             png.header(2, 1, 8, 2);
             // Skips the 8 bytes of the PNG signature and the 8 of the chunk's length and type,
             // and drops the 4 of its CRC.
             Bytes data(rgb_idat.begin() + 8 + 8, rgb_idat.end() - 4);  // the IDAT's data
             data.insert(data.end(), {1, 2, 3});
             // Wrapped in a new chunk, the three extra bytes are covered by its length and CRC, so
             // they are met as surplus after the compressed stream and not as chunk damage.
             return png.chunk("IDAT", data).end().bytes();
         }(),
         rgb_pixels},
        {"bytes after IEND", [] {
             Bytes png = ChunkedPng().header(2, 1, 8, 6).image_data(red_rows).end().bytes();
             png.insert(png.end(), {'j', 'u', 'n', 'k'});
             return png;
         }(),
         {{255, 0, 0, 255}, {255, 0, 0, 255}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        const auto image = decode(test.png, error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->pixels, test.expected);
    }

    // The image data split over many chunks, as encoders write it.
    Bytes compressed(rgb_idat.begin() + 16, rgb_idat.end() - 4);
    ChunkedPng split;
    split.header(2, 1, 8, 2);
    // One byte a chunk, each with a length, type and CRC of its own, so the inflater has to carry
    // its state across every chunk boundary.
    for (const std::uint8_t byte : compressed) split.chunk("IDAT", {byte});
    std::string error;
    const auto image = decode(split.end().bytes(), error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->pixels, rgb_pixels);
}

TEST(PngReader, DamageTheImageNeedsIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        Bytes png;
        const char* reason;
    };
    // The first two cases sit on either side of PNG's limit for a length: 0x7fffffff is the
    // largest allowed and fails only for want of data, 0x80000000 is refused as a length. A
    // capital first letter makes a chunk critical, so QUUX stops the reader where an unknown
    // ancillary chunk would not.
    const Case cases[] = {
        {"a chunk claiming more bytes than the file has",
         ChunkedPng().header(4, 4, 8, 6).chunk_claiming("tEXt", 0x7fffffff, {'a'}).bytes(),
         "the tEXt chunk claims 2147483647 bytes, but the file has only 1 left"},
        {"a chunk length beyond what PNG allows",
         ChunkedPng().header(4, 4, 8, 6).chunk_claiming("tEXt", 0x80000000, {}).bytes(), "beyond what PNG allows"},
        {"a chunk type that is not four letters", ChunkedPng().header(2, 1, 8, 6).chunk("t3Xt", {}).bytes(),
         "invalid chunk type"},
        {"a chunk before IHDR",
         ChunkedPng().chunk("tEXt", {'a', 0}).header(2, 1, 8, 6).image_data(red_rows).end().bytes(), "missing IHDR"},
        {"two IHDR chunks", ChunkedPng().header(2, 1, 8, 6).header(2, 1, 8, 6).image_data(red_rows).end().bytes(),
         "duplicate IHDR"},
        {"an IHDR of the wrong length", ChunkedPng().chunk("IHDR", {0, 0, 0, 2}).end().bytes(), "invalid IHDR"},
        {"bit depth 3", ChunkedPng().header(2, 1, 3, 0).image_data({0, 0}).end().bytes(),
         "colour type 0 with bit depth 3"},
        {"a bad CRC in the image data", ChunkedPng().header(2, 1, 8, 6).image_data(red_rows).break_crc().end().bytes(),
         "bad CRC in the IDAT chunk"},
        {"an unknown critical chunk",
         ChunkedPng().header(2, 1, 8, 6).chunk("QUUX", {}).image_data(red_rows).end().bytes(),
         "unknown critical chunk QUUX"},
        {"a palette image without a palette", ChunkedPng().header(2, 1, 8, 3).image_data({0, 0, 0}).end().bytes(),
         "missing PLTE before IDAT"},
        {"a palette of a length not made of entries",
         ChunkedPng().header(2, 1, 8, 3).chunk("PLTE", {1, 2}).image_data({0, 0, 0}).end().bytes(), "invalid PLTE"},
        {"two palettes",
         ChunkedPng().header(2, 1, 8, 3).chunk("PLTE", {1, 2, 3}).chunk("PLTE", {1, 2, 3}).image_data({0, 0, 0})
             .end().bytes(),
         "duplicate PLTE"},
        {"no image data", ChunkedPng().header(2, 1, 8, 6).end().bytes(), "no image data"},
        {"fewer rows than the header says", ChunkedPng().header(2, 2, 8, 6).image_data(red_rows).end().bytes(),
         "not enough image data"},
        {"more rows than the header says",
         ChunkedPng().header(2, 1, 8, 6).image_data([] {
             // Gives 18 bytes where a 2 × 1 RGBA image needs 9: one filter byte and two pixels of
             // four.
             Bytes two = red_rows;
             two.insert(two.end(), red_rows.begin(), red_rows.end());
             return two;
         }()).end().bytes(),
         "too much image data"},
        {"an unknown row filter",
         ChunkedPng().header(2, 1, 8, 6).image_data({5, 255, 0, 0, 255, 255, 0, 0, 255}).end().bytes(),
         "unknown row filter 5"},
        {"corrupt compressed data",
         ChunkedPng().header(2, 1, 8, 6).chunk("IDAT", {0x78, 0x9c, 0xff, 0xff, 0xff}).end().bytes(),
         "corrupt compressed data"},
        {"no IEND", ChunkedPng().header(2, 1, 8, 6).image_data(red_rows).bytes(), "unexpected end of data"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string error;
        EXPECT_FALSE(decode(test.png, error));
        // Finding the prefix at position 0 means that the message starts with it; the reason may
        // then follow anywhere.
        EXPECT_EQ(error.rfind("truncated or corrupt PNG data (", 0), 0u) << error;
        EXPECT_NE(error.find(test.reason), std::string::npos) << error;
    }
}

TEST(PngReader, AncillaryChunksAreLimitedInSize) {
    artifact_scan::PngLimits limits;
    limits.max_chunk_bytes = 1 << 20;
    // One byte over the limit of 1048576. The image around the chunk is complete, so its size is
    // the only ground for refusing the file.
    const Bytes big_text(limits.max_chunk_bytes + 1, 'a');
    std::string error;
    EXPECT_FALSE(artifact_scan::decode_png(
        ChunkedPng().header(2, 1, 8, 6).chunk("tEXt", big_text).image_data(red_rows).end().bytes(), limits, error));
    EXPECT_NE(error.find("the tEXt chunk of 1048577 bytes is larger than the limit of 1 MiB"), std::string::npos)
        << error;
}

}  // namespace
}  // namespace tool_test
