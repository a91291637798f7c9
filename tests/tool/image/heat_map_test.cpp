// SPDX-License-Identifier: MIT
// The heat map as a reader sees it at 1:1: every hit visible, the most-hit
// pixels on top, a colour scale that reads the same in grey, and a legend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "image/bitmap_font.h"
#include "image/colour_map.h"
#include "image/heat_map.h"

namespace {

using artifact_scan::HeatMap;
using artifact_scan::RgbaImage;

RgbaImage flat_frame(unsigned width, unsigned height, kiv::vec4u8 colour) {
    return {width, height, std::vector<kiv::vec4u8>(std::size_t{width} * height, colour)};
}

// One GPU error hit (or injected fault) on the pixel at (x, y) of a map
// `width` pixels wide.
void hit(HeatMap& heat, unsigned width, int x, int y,
         artifact_scan::HeatLayer layer = artifact_scan::HeatLayer::gpu_errors) {
    heat.add_pixels({static_cast<std::uint32_t>(y) * width + static_cast<std::uint32_t>(x)}, layer);
}

kiv::vec4u8 at(const RgbaImage& image, unsigned x, unsigned y) { return image.pixels[std::size_t{y} * image.width + x]; }

// Relative luminance of an sRGB pixel, 0 to 1.
double luminance(kiv::vec4u8 pixel) {
    const auto linear = [](std::uint8_t channel) {
        const double value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(pixel.x) + 0.7152 * linear(pixel.y) + 0.0722 * linear(pixel.z);
}

TEST(HeatMap, ASingleHitIsADotOfSeveralPixelsInsideTheFrame) {
    const RgbaImage clean = flat_frame(40, 30, {200, 180, 160, 255});
    const RgbaImage empty = HeatMap(40, 30).render(clean);
    struct Case {
        const char* name;
        int x, y;
    };
    for (const Case& spot : {Case{"middle", 20, 15}, Case{"top-left corner", 0, 0}, Case{"bottom-right corner", 39, 29}}) {
        SCOPED_TRACE(spot.name);
        HeatMap heat(40, 30);
        hit(heat, 40, spot.x, spot.y);
        const RgbaImage picture = heat.render(clean);
        ASSERT_EQ(picture.width, empty.width);
        ASSERT_EQ(picture.height, empty.height);
        const int radius = artifact_scan::heat_mark_radius(40, 30);
        int changed = 0;
        for (unsigned y = 0; y < 30; ++y)
            for (unsigned x = 0; x < 40; ++x) {
                if (at(picture, x, y) == at(empty, x, y)) continue;
                ASSERT_LE(std::abs(static_cast<int>(x) - spot.x), radius);
                ASSERT_LE(std::abs(static_cast<int>(y) - spot.y), radius);
                ++changed;
            }
        EXPECT_GT(changed, 1);
        EXPECT_NE(at(picture, static_cast<unsigned>(spot.x), static_cast<unsigned>(spot.y)),
                  at(empty, static_cast<unsigned>(spot.x), static_cast<unsigned>(spot.y)));
    }
}

TEST(HeatMap, WhereDotsOverlapTheMostHitPixelShows) {
    const RgbaImage clean = flat_frame(40, 30, {0, 0, 0, 255});
    HeatMap heat(40, 30);
    hit(heat, 40, 10, 10);
    for (int time = 0; time < 9; ++time) hit(heat, 40, 11, 10);
    const RgbaImage picture = heat.render(clean);
    // Both pixels lie inside each other's dot; both show the hotter colour.
    EXPECT_EQ(at(picture, 10, 10), artifact_scan::heat_colour(9, 9));
    EXPECT_EQ(at(picture, 11, 10), artifact_scan::heat_colour(9, 9));
    EXPECT_NE(artifact_scan::heat_colour(1, 9), artifact_scan::heat_colour(9, 9));
}

TEST(HeatMap, TheColourScaleGetsBrighterAllTheWay) {
    double previous = -1;
    for (int step = 0; step <= 64; ++step) {
        const double now = luminance(artifact_scan::perceptual_colour(step / 64.0));
        EXPECT_GT(now, previous) << "step " << step;
        previous = now;
    }
    // The faintest mark stands clear of the brightest background: a white
    // frame, dimmed.
    const RgbaImage white_background = HeatMap(2, 2).render(flat_frame(2, 2, {255, 255, 255, 255}));
    EXPECT_GT(luminance(artifact_scan::perceptual_colour(0)), 2 * luminance(white_background.pixels[0]));
}

TEST(HeatMap, TheLegendBelowTheFrameShowsTheScale) {
    const RgbaImage clean = flat_frame(120, 40, {90, 90, 90, 255});
    HeatMap heat(120, 40);
    for (int time = 0; time < 25; ++time) hit(heat, 120, 5, 5);
    hit(heat, 120, 100, 30);
    const RgbaImage picture = heat.render(clean);
    ASSERT_GT(picture.height, 40u);
    // The bar runs from the colour of one hit to that of the most hits.
    bool has_faintest = false;
    bool has_hottest = false;
    std::size_t label_pixels = 0;
    for (unsigned y = 40; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x) {
            const kiv::vec4u8 pixel = at(picture, x, y);
            has_faintest |= pixel == artifact_scan::heat_colour(1, 25);
            has_hottest |= pixel == artifact_scan::heat_colour(25, 25);
            label_pixels += pixel == kiv::vec4u8{220, 220, 220, 255} ? 1 : 0;
        }
    EXPECT_TRUE(has_faintest);
    EXPECT_TRUE(has_hottest);
    // "1", "5" and "25" in 3x5 digits of at least 2x2 pixels a cell, so
    // they read at 1:1.
    EXPECT_GT(label_pixels, 4 * 30u);
}

TEST(HeatMap, InjectedFaultsNeverCoverAGpuError) {
    using artifact_scan::HeatLayer;
    const RgbaImage clean = flat_frame(40, 30, {120, 120, 120, 255});
    HeatMap heat(40, 30);
    // The self-test floods the frame, far more often than the one GPU error.
    std::vector<std::uint32_t> everywhere(40 * 30);
    for (std::uint32_t index = 0; index < everywhere.size(); ++index) everywhere[index] = index;
    for (int time = 0; time < 50; ++time) heat.add_pixels(everywhere, HeatLayer::injected);
    hit(heat, 40, 20, 15);
    EXPECT_EQ(heat.most_hits(HeatLayer::gpu_errors), 1u);
    EXPECT_EQ(heat.most_hits(HeatLayer::injected), 50u);

    const RgbaImage picture = heat.render(clean);
    EXPECT_EQ(at(picture, 20, 15), artifact_scan::heat_colour(1, 1));
    EXPECT_EQ(at(picture, 0, 0), artifact_scan::injected_heat_colour);
    // Without the injected layer, only the GPU error stands out.
    const RgbaImage errors_only = heat.render(clean, false);
    EXPECT_EQ(at(errors_only, 20, 15), artifact_scan::heat_colour(1, 1));
    EXPECT_EQ(at(errors_only, 0, 0), HeatMap(40, 30).render(clean).pixels[0]);
}

TEST(HeatMap, GpuErrorsAreThePixelsThatDifferFromTheExpectedFrame) {
    using artifact_scan::HeatLayer;
    RgbaImage expected = flat_frame(8, 4, {50, 50, 50, 255});
    expected.pixels[3] = {255, 0, 0, 255};  // an injected fault, delivered as injected
    RgbaImage delivered = expected;
    delivered.pixels[9] = {0, 255, 0, 255};
    HeatMap heat(8, 4);
    heat.add_differences(delivered.pixels.data(), expected.pixels.data(), HeatLayer::gpu_errors);
    heat.add_pixels({3}, HeatLayer::injected);
    EXPECT_EQ(heat.most_hits(HeatLayer::gpu_errors), 1u);
    EXPECT_EQ(heat.most_hits(HeatLayer::injected), 1u);
    const RgbaImage picture = heat.render(flat_frame(8, 4, {50, 50, 50, 255}), true);
    EXPECT_EQ(at(picture, 1, 1), artifact_scan::heat_colour(1, 1));
    EXPECT_EQ(at(picture, 3, 0), artifact_scan::injected_heat_colour);
}

// The colour of the legend's labels.
constexpr kiv::vec4u8 legend_text{220, 220, 220, 255};

// The lit pixels of `text` in the font at `scale`.
std::size_t lit_pixels(std::string_view text, int scale) {
    RgbaImage scratch = flat_frame(static_cast<unsigned>(artifact_scan::text_width(text, scale)),
                                   static_cast<unsigned>(artifact_scan::glyph_height * scale), {0, 0, 0, 255});
    artifact_scan::draw_text(scratch, 0, 0, text, legend_text, scale);
    return static_cast<std::size_t>(std::count(scratch.pixels.begin(), scratch.pixels.end(), legend_text));
}

TEST(HeatMap, ANarrowFrameGetsAPictureWideEnoughForItsLegend) {
    HeatMap heat(4, 4);
    for (int time = 0; time < 1000; ++time) hit(heat, 4, 1, 1);
    const RgbaImage picture = heat.render(flat_frame(4, 4, {10, 10, 10, 255}));
    ASSERT_EQ(picture.pixels.size(), std::size_t{picture.width} * picture.height);
    // A frame this narrow has the legend at its smallest scale, 2 (glyphs 10
    // pixels high, readable at 1:1): "1" at the left end and "1000" at the
    // right, glyphs one cell apart, with at least a cell between the two
    // labels.
    constexpr int scale = 2;
    const auto digits_width = [](int digits) {
        return digits * artifact_scan::glyph_width * scale + (digits - 1) * scale;
    };
    EXPECT_GE(picture.width, static_cast<unsigned>(digits_width(1) + scale + digits_width(4)));
    // Both labels are drawn whole, none cut off at the picture's edge (and
    // there is no room for the middle one).
    std::size_t label_pixels = 0;
    for (unsigned y = 4; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x) label_pixels += at(picture, x, y) == legend_text ? 1 : 0;
    EXPECT_EQ(label_pixels, lit_pixels("1", scale) + lit_pixels("1000", scale));
}

}  // namespace
