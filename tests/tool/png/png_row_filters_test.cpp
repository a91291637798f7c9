// SPDX-License-Identifier: MIT
// The reader on filtered rows made here byte by byte, not by an encoder: random
// filtered bytes under each run of filter types, at every bit depth, on odd
// widths and one-pixel rows, decoded by the real reader and checked against
// a plain unfilter written from the filters' definitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "png/png_reader.h"
#include "png_fixture.h"

namespace tool_test {
namespace {

using kiv::vec4u8;

struct SampleLayout {
    const char* name;
    int colour_type;  // 0 grey, 2 RGB, 4 grey + alpha, 6 RGBA
    int bit_depth;
    unsigned channels() const { return colour_type == 0 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4; }
    unsigned bits_per_pixel() const { return channels() * static_cast<unsigned>(bit_depth); }
    unsigned stride() const { return bits_per_pixel() < 8 ? 1 : bits_per_pixel() / 8; }
    std::size_t row_bytes(unsigned width) const { return (std::size_t{width} * bits_per_pixel() + 7) / 8; }
};

std::uint8_t paeth_predictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The rows as a decoder must reconstruct them, from the filtered rows (each
// behind its filter byte), straight from the definitions.
std::vector<Bytes> unfiltered(const Bytes& filtered, std::size_t row_bytes, unsigned height, unsigned stride) {
    std::vector<Bytes> rows;
    const Bytes zeros(row_bytes, 0);
    for (unsigned y = 0; y < height; ++y) {
        const std::uint8_t* in = filtered.data() + y * (row_bytes + 1);
        const Bytes& above = y == 0 ? zeros : rows.back();
        Bytes out(row_bytes);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= stride ? out[i - stride] : 0, b = above[i], c = i >= stride ? above[i - stride] : 0;
            const int predicted = in[0] == 1 ? a : in[0] == 2 ? b : in[0] == 3 ? (a + b) / 2 : in[0] == 4 ? paeth_predictor(a, b, c) : 0;
            out[i] = static_cast<std::uint8_t>(in[1 + i] + predicted);
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

// A reconstructed row's samples as RGBA8: grey below 8 bits scaled up, 16
// bits scaled to the nearest 8-bit value, missing alpha opaque.
std::vector<vec4u8> rgba_of(const SampleLayout& layout, const Bytes& row, unsigned width) {
    const unsigned depth = static_cast<unsigned>(layout.bit_depth);
    auto sample = [&](std::size_t index) -> std::uint8_t {
        if (depth == 8) return row[index];
        if (depth == 16) return static_cast<std::uint8_t>(((row[2 * index] << 8 | row[2 * index + 1]) * 255u + 32767) / 65535);
        const unsigned bits = row[index * depth / 8] >> (8 - depth - index * depth % 8) & ((1u << depth) - 1);
        return static_cast<std::uint8_t>(bits * 255 / ((1u << depth) - 1));
    };
    std::vector<vec4u8> pixels;
    for (unsigned x = 0; x < width; ++x) {
        const std::size_t first = std::size_t{x} * layout.channels();
        switch (layout.colour_type) {
            case 0: pixels.push_back({sample(first), sample(first), sample(first), 255}); break;
            case 4: pixels.push_back({sample(first), sample(first), sample(first), sample(first + 1)}); break;
            case 2: pixels.push_back({sample(first), sample(first + 1), sample(first + 2), 255}); break;
            default: pixels.push_back({sample(first), sample(first + 1), sample(first + 2), sample(first + 3)}); break;
        }
    }
    return pixels;
}

// The filter types of rows 0, 1, 2, ... in turn, as encoders leave them.
struct FilterRun {
    const char* name;
    std::vector<std::uint8_t> types;
};

// Random filtered bytes under the run's filter types; `extremes` keeps to 0,
// 128 and 255, where the sums wrap and Paeth's distances tie most.
Bytes filtered_rows(std::mt19937& random, const FilterRun& run, std::size_t row_bytes, unsigned height, bool extremes) {
    Bytes filtered;
    for (unsigned y = 0; y < height; ++y) {
        filtered.push_back(run.types[y % run.types.size()]);
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const unsigned value = random();
            filtered.push_back(static_cast<std::uint8_t>(extremes ? (value % 3 == 0 ? 0 : value % 3 == 1 ? 255 : 128) : value));
        }
    }
    return filtered;
}

// Decodes and compares; the first wrong pixel named, not every pixel dumped.
void expect_decodes_as(const Bytes& png, unsigned width, unsigned height, const std::vector<vec4u8>& expected) {
    std::string error;
    const std::optional<artifact_scan::RgbaImage> image = artifact_scan::decode_png(png, {}, error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    ASSERT_EQ(image->pixels.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const vec4u8 got = image->pixels[index], want = expected[index];
        ASSERT_TRUE(got == want) << "pixel (" << index % width << ", " << index / width << "): got " << int{got.x} << ","
                                 << int{got.y} << "," << int{got.z} << "," << int{got.w} << ", want " << int{want.x}
                                 << "," << int{want.y} << "," << int{want.z} << "," << int{want.w};
    }
}

std::vector<vec4u8> expected_pixels(const SampleLayout& layout, const Bytes& filtered, unsigned width, unsigned height) {
    std::vector<vec4u8> pixels;
    for (const Bytes& row : unfiltered(filtered, layout.row_bytes(width), height, layout.stride())) {
        const std::vector<vec4u8> converted = rgba_of(layout, row, width);
        pixels.insert(pixels.end(), converted.begin(), converted.end());
    }
    return pixels;
}

const SampleLayout layouts[] = {{"grey 1", 0, 1},          {"grey 4", 0, 4},   {"grey 8", 0, 8},   {"grey 16", 0, 16},
                                {"grey + alpha 8", 4, 8},  {"RGB 8", 2, 8},    {"RGBA 8", 6, 8},
                                {"grey + alpha 16", 4, 16}, {"RGB 16", 2, 16}, {"RGBA 16", 6, 16}};

// Paeth on every row is what the group of rows undone together takes; runs
// broken by other filters leave groups and single rows side by side, at
// every offset; the five in turn leave no group at all.
const FilterRun filter_runs[] = {{"Paeth on every row", {4}},
                                 {"Paeth runs broken by the others", {4, 4, 4, 1, 4, 4, 4, 4, 4, 2, 4, 0, 3, 4, 4}},
                                 {"the five filters in turn", {0, 1, 2, 3, 4}},
                                 {"none, then Paeth", {0, 4, 4, 4, 4}}};

TEST(PngRowFilters, EveryFilterRunAtEveryBitDepthAndWidthReconstructsAsDefined) {
    std::mt19937 random(2027);
    for (const SampleLayout& layout : layouts)
        for (const FilterRun& run : filter_runs)
            for (const unsigned width : {1u, 2u, 3u, 5u, 31u, 64u})
                for (const unsigned height : {1u, 4u, 5u, 13u})
                    for (const bool extremes : {false, true}) {
                        SCOPED_TRACE(testing::Message() << layout.name << ", " << run.name << ", " << width << "x"
                                                        << height << (extremes ? ", extremes" : ", random"));
                        const Bytes filtered = filtered_rows(random, run, layout.row_bytes(width), height, extremes);
                        const Bytes png = ChunkedPng()
                                              .header(width, height, layout.bit_depth, layout.colour_type)
                                              .image_data(filtered)
                                              .end()
                                              .bytes();
                        expect_decodes_as(png, width, height, expected_pixels(layout, filtered, width, height));
                    }
}

// Images large enough that the rows are reconstructed on a thread following
// the inflater, inside the image's own memory where they fit: groups of rows
// then meet the limits of what has been inflated and of what may be written.
TEST(PngRowFilters, LargeImagesFollowingTheInflaterReconstructAsDefined) {
    struct Case {
        const char* name;
        SampleLayout layout;
        unsigned width, height;
        std::size_t run;
    };
    const Case cases[] = {
        {"RGBA 8 (rows in the image), Paeth", {"RGBA 8", 6, 8}, 1101, 1003, 0},
        {"RGBA 8 (rows in the image), broken runs", {"RGBA 8", 6, 8}, 1101, 1003, 1},
        {"RGB 8 (rows in the image, converted), Paeth", {"RGB 8", 2, 8}, 1301, 1107, 0},
        {"grey + alpha 16 (rows apart), broken runs", {"grey + alpha 16", 4, 16}, 1101, 1003, 1},
    };
    std::mt19937 random(4);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Bytes filtered = filtered_rows(random, filter_runs[test.run], test.layout.row_bytes(test.width), test.height, false);
        const Bytes png =
            ChunkedPng().header(test.width, test.height, test.layout.bit_depth, test.layout.colour_type).image_data(filtered).end().bytes();
        expect_decodes_as(png, test.width, test.height, expected_pixels(test.layout, filtered, test.width, test.height));
    }
}

}  // namespace
}  // namespace tool_test
