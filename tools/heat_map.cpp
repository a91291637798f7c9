/*
 * Counts hits per pixel and paints them as a picture. Both add functions go through count(), which
 * also keeps the highest count up to date, so render() can scale its colours without a search
 * first.
 */
#include "heat_map.h"

#include <algorithm>
#include <cmath>

namespace artifact_scan {

namespace {

// The weights add up to 256, so the shift by 8 brings the sum back to 0..255; white gives 255 and
// then grey 63.
kiv::vec4u8 dimmed(kiv::vec4u8 pixel) {
    // A quarter of the luminance, in grey, so every colour of the scale
    // stands out against it.
    const int luminance = (pixel.x * 54 + pixel.y * 183 + pixel.z * 19) >> 8;
    const auto grey = static_cast<std::uint8_t>(luminance / 4);
    return {grey, grey, grey, 255};
}

// Clamped before the cast, since the scale's formulas run outside 0..1; adding 0.5 rounds to
// nearest.
std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5); }

}  // namespace

// With 10 hits of at most 100 the position is 0.5: red 1.225 is clamped to 255, green 0.5 gives
// 128 and blue -0.5 gives 0. A maximum of 1 is handled apart, as its logarithm is 0 and would be
// the divisor.
kiv::vec4u8 heat_colour(std::uint32_t hits, std::uint32_t max_hits) {
    // Logarithmic, so a pixel hit once stays visible beside one hit often.
    const double position =
        max_hits <= 1 ? 0.0 : std::log(static_cast<double>(hits)) / std::log(static_cast<double>(max_hits));
    // 0: dark red, 1/3: red-orange, 2/3: yellow, 1: white.
    const double red = 0.55 + 1.35 * position;
    const double green = position * 1.5 - 0.25;
    const double blue = position * 3.0 - 2.0;
    return {channel(red), channel(green), channel(blue), 255};
}

HeatMap::HeatMap(unsigned width, unsigned height)
    : width_(width), height_(height), hits_(std::size_t{width} * height, 0) {}

void HeatMap::count(std::size_t index) {
    const std::uint32_t hits = ++hits_[index];
    max_hits_ = std::max(max_hits_, hits);
}

void HeatMap::add_differences(const kiv::vec4u8* frame, const kiv::vec4u8* clean) {
    for (std::size_t index = 0; index < hits_.size(); ++index)
        if (frame[index] != clean[index]) count(index);
}

void HeatMap::add_pixels(const std::vector<std::uint32_t>& indices) {
    for (const std::uint32_t index : indices)
        if (index < hits_.size()) count(index);
}

RgbaImage HeatMap::render(const RgbaImage& clean) const {
    RgbaImage picture{width_, height_, std::vector<kiv::vec4u8>(hits_.size())};
    // Where the clean image has fewer pixels than the map, the rest without hits turn black.
    for (std::size_t index = 0; index < hits_.size(); ++index)
        picture.pixels[index] = hits_[index] > 0 ? heat_colour(hits_[index], max_hits_)
                                                 : dimmed(index < clean.pixels.size() ? clean.pixels[index]
                                                                                      : kiv::vec4u8{});
    return picture;
}

}  // namespace artifact_scan
