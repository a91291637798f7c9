// SPDX-License-Identifier: MIT
// The heat map: hit counts per pixel for GPU errors and injected faults,
// drawn over the dimmed frame with the GPU errors' colour bar.

#include "image/heat_map.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "image/bitmap_font.h"
#include "image/colour_map.h"

namespace artifact_scan {

namespace {

constexpr kiv::vec4u8 legend_background{24, 24, 28, 255};
constexpr kiv::vec4u8 legend_text{220, 220, 220, 255};

kiv::vec4u8 dimmed(kiv::vec4u8 pixel) {
    // A sixth of the luminance, in grey, so even the faintest colour of the
    // scale stands out against the brightest part of the frame.
    const int luminance = (pixel.x * 54 + pixel.y * 183 + pixel.z * 19) >> 8;
    // The weights add up to 256, so white gives 255 × 256 >> 8 = 255 and the brightest grey is 255
    // / 6 = 42.
    const auto grey = static_cast<std::uint8_t>(luminance / 6);
    return {grey, grey, grey, 255};
}

// Each value becomes the largest within `radius` along one axis: run twice,
// across and down, it grows every hit into a square dot. The larger count
// wins where dots overlap, so hot spots stay on top.
void spread_max(std::vector<std::uint32_t>& values, unsigned width, unsigned height, int radius, bool across) {
    // A line is a row when going across and a column when going down; its start and step address
    // it in the flat array, so one loop serves both directions.
    const std::size_t lines = across ? height : width;
    const std::size_t length = across ? width : height;
    const std::size_t step = across ? 1 : width;
    std::vector<std::uint32_t> line(length);
    for (std::size_t which = 0; which < lines; ++which) {
        const std::size_t start = across ? which * width : which;
        // The line is copied first: reading from values while writing to it would spread a value
        // that had just been spread, and a dot would run on to the end of the line.
        for (std::size_t at = 0; at < length; ++at) line[at] = values[start + at * step];
        for (std::size_t at = 0; at < length; ++at) {
            // The window is cut off at both ends of the line, and the test keeps the unsigned
            // subtraction from wrapping. With radius 2 and length 10, position 1 looks at 0 to 3
            // and position 9 at 7 to 9.
            const std::size_t from = at >= static_cast<std::size_t>(radius) ? at - radius : 0;
            const std::size_t to = std::min(length - 1, at + static_cast<std::size_t>(radius));
            values[start + at * step] = *std::max_element(line.begin() + static_cast<std::ptrdiff_t>(from),
                                                          line.begin() + static_cast<std::ptrdiff_t>(to) + 1);
        }
    }
}

// Fills from (x0, y0) up to but not including (x1, y1), clipped to the image.
void fill(RgbaImage& image, int x0, int y0, int x1, int y1, kiv::vec4u8 colour) {
    for (int y = std::max(y0, 0); y < std::min<int>(y1, static_cast<int>(image.height)); ++y)
        for (int x = std::max(x0, 0); x < std::min<int>(x1, static_cast<int>(image.width)); ++x)
            image.pixels[static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)] = colour;
}

// The band under the frame: the scale from one hit (left) to the most hits
// (right), labelled at both ends and, where there is room, in the middle.
struct Legend {
    // Pixels per glyph cell; the other sizes are multiples of it.
    int scale;
    int padding;
    int bar_height;
    int height;

    // Each initializer uses the members before it, so their order of declaration matters. From 640
    // pixels the scale is 3 and the height 9 + 18 + 9 + 15 + 9 = 60; below that it is 2 and the
    // height 6 + 12 + 6 + 10 + 6 = 40.
    explicit Legend(unsigned frame_width)
        // Digits 10 pixels high at the least, 15 on large frames.
        : scale(frame_width >= 640 ? 3 : 2),
          padding(3 * scale),
          bar_height(6 * scale),
          height(padding + bar_height + padding + glyph_height * scale + padding) {}

    // Room for the largest number twice and eight cells between, so the two end labels can't meet.
    // At scale 2, 12345 is 38 pixels wide, which makes 12 + max(38 × 2 + 16, 64) = 104.
    int minimum_width(std::uint32_t max_hits) const {
        return 2 * padding + std::max(text_width(std::to_string(max_hits), scale) * 2 + 8 * scale, 32 * scale);
    }

    void draw(RgbaImage& image, int top, std::uint32_t max_hits) const {
        fill(image, 0, top, static_cast<int>(image.width), static_cast<int>(image.height), legend_background);
        const int bar_top = top + padding;
        const int label_top = bar_top + bar_height + padding;
        const int left = padding;
        if (max_hits == 0) {
            draw_text(image, left, label_top, "0", legend_text, scale);
            return;
        }
        // With a single hit as the maximum the scale is one colour, so a short swatch replaces the
        // bar. Otherwise render has made the image at least minimum_width wide, which leaves the
        // bar 32 cells or more.
        const int bar_width = max_hits == 1 ? 8 * scale
                                            : std::min(static_cast<int>(image.width) - 2 * padding, 256 * scale);
        for (int x = 0; x < bar_width; ++x) {
            // Linear in x, while heat_colour is logarithmic in hits: equal distances on the bar
            // therefore stand for equal ratios of hits.
            const double t = bar_width > 1 ? static_cast<double>(x) / (bar_width - 1) : 0.0;
            fill(image, left + x, bar_top, left + x + 1, bar_top + bar_height,
                 max_hits == 1 ? heat_colour(1, 1) : perceptual_colour(t));
        }
        draw_text(image, left, label_top, "1", legend_text, scale);
        if (max_hits == 1) return;
        const std::string most = std::to_string(max_hits);
        // Right-aligned, so the number ends where the bar ends.
        const int most_left = left + bar_width - text_width(most, scale);
        draw_text(image, most_left, label_top, most, legend_text, scale);
        // The middle of a logarithmic bar is the geometric mean.
        const auto middle = static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(max_hits))));
        const std::string middle_text = std::to_string(middle);
        const int middle_left = left + bar_width / 2 - text_width(middle_text, scale) / 2;
        // Dropped where rounding makes it equal to an end label, as for 2 hits, where √2 rounds to
        // 1, or where less than two cells would separate it from either neighbour. For 400 hits it
        // is 20.
        if (middle > 1 && middle < max_hits && middle_left > left + text_width("1", scale) + 2 * scale &&
            middle_left + text_width(middle_text, scale) + 2 * scale < most_left)
            draw_text(image, middle_left, label_top, middle_text, legend_text, scale);
    }
};

}  // namespace

// A maximum of 1 is handled apart, because log 1 is 0 and the division would be 0 by 0. With a
// maximum of 1000, 10 hits land at log 10 / log 1000 = 1/3 of the scale.
kiv::vec4u8 heat_colour(std::uint32_t hits, std::uint32_t max_hits) {
    // Logarithmic, so a pixel hit once stays visible beside one hit often.
    const double position =
        max_hits <= 1 ? 0.0 : std::log(static_cast<double>(hits)) / std::log(static_cast<double>(max_hits));
    return perceptual_colour(position);
}

// Follows the shorter side: 1920 × 1080 gives 1080 / 240 = 4, a dot of 9 × 9 pixels. The upper
// limit is reached at 1440.
int heat_mark_radius(unsigned width, unsigned height) {
    return std::clamp(static_cast<int>(std::min(width, height) / 240), 1, 6);
}

HeatMap::HeatMap(unsigned width, unsigned height) : width_(width), height_(height) {
    gpu_errors_.hits.assign(std::size_t{width} * height, 0);
    injected_.hits.assign(std::size_t{width} * height, 0);
}

// Delegates first, so both layers are already zeroed when counts of the wrong size make it return
// early.
HeatMap::HeatMap(unsigned width, unsigned height, const std::vector<std::uint32_t>& counts)
    : HeatMap(width, height) {
    const std::size_t pixels = gpu_errors_.hits.size();
    if (counts.size() != 2 * pixels) return;
    gpu_errors_.hits.assign(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(pixels));
    injected_.hits.assign(counts.begin() + static_cast<std::ptrdiff_t>(pixels), counts.end());
    // The counts carry no maxima, so these are found again; render needs them to scale its
    // colours.
    for (Layer* restored : {&gpu_errors_, &injected_})
        for (const std::uint32_t hits : restored->hits) restored->most = std::max(restored->most, hits);
}

std::vector<std::uint32_t> HeatMap::counts() const {
    std::vector<std::uint32_t> both = gpu_errors_.hits;
    both.insert(both.end(), injected_.hits.begin(), injected_.hits.end());
    return both;
}

// Keeps most equal to the layer's largest count. Counts only grow here, so comparing the new one
// is enough.
void HeatMap::count(Layer& layer, std::size_t index) {
    const std::uint32_t hits = ++layer.hits[index];
    layer.most = std::max(layer.most, hits);
}

// Both pointers must reach width × height pixels, as the loop runs over the layer's size and has
// no other length to go by.
void HeatMap::add_differences(const kiv::vec4u8* frame, const kiv::vec4u8* expected, HeatLayer which) {
    Layer& counted = layer(which);
    for (std::size_t index = 0; index < counted.hits.size(); ++index)
        if (frame[index] != expected[index]) count(counted, index);
}

// Indices outside the map are skipped; one that is listed twice counts twice.
void HeatMap::add_pixels(const std::vector<std::uint32_t>& indices, HeatLayer which) {
    Layer& counted = layer(which);
    for (const std::uint32_t index : indices)
        if (index < counted.hits.size()) count(counted, index);
}

std::uint32_t HeatMap::most_hits(HeatLayer which) const {
    return which == HeatLayer::gpu_errors ? gpu_errors_.most : injected_.most;
}

RgbaImage HeatMap::render(const RgbaImage& clean, bool with_injected) const {
    const std::uint32_t most = gpu_errors_.most;
    const Legend legend(width_);
    const unsigned width = std::max<unsigned>(width_, static_cast<unsigned>(legend.minimum_width(most)));
    RgbaImage picture{width, height_ + static_cast<unsigned>(legend.height),
                      std::vector<kiv::vec4u8>(std::size_t{width} * (height_ + legend.height), legend_background)};

    // Spread in a copy, so the stored counts stay exact for counts() and later hits.
    std::vector<std::uint32_t> marks = gpu_errors_.hits;
    const int radius = heat_mark_radius(width_, height_);
    spread_max(marks, width_, height_, radius, true);
    spread_max(marks, width_, height_, radius, false);
    for (unsigned y = 0; y < height_; ++y)
        for (unsigned x = 0; x < width_; ++x) {
            // Two row strides: the map and the clean frame use width_, the picture the possibly
            // larger width. Columns to the right of the frame keep the legend's background.
            const std::size_t index = std::size_t{y} * width_ + x;
            kiv::vec4u8& pixel = picture.pixels[std::size_t{y} * width + x];
            // Spreading takes maxima and doesn't add, so a mark is at most the layer's maximum and
            // its colour stays on the scale.
            if (marks[index] > 0) pixel = heat_colour(marks[index], most);
            else if (with_injected && injected_.hits[index] > 0) pixel = injected_heat_colour;
            else pixel = dimmed(index < clean.pixels.size() ? clean.pixels[index] : kiv::vec4u8{});
        }
    legend.draw(picture, static_cast<int>(height_), most);
    return picture;
}

}  // namespace artifact_scan
