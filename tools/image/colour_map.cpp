// SPDX-License-Identifier: MIT
// A perceptual colour scale, from purple to pale yellow.

#include "image/colour_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace artifact_scan {

namespace {

struct LinearRgb {
    double r, g, b;
    bool in_gamut() const {
        constexpr double slack = 1e-9;
        return r >= -slack && r <= 1 + slack && g >= -slack && g <= 1 + slack && b >= -slack && b <= 1 + slack;
    }
};

// OKLab (lightness L, opponent axes a and b) to linear sRGB.
LinearRgb from_oklab(double lightness, double a, double b) {
    const double l = std::pow(lightness + 0.3963377774 * a + 0.2158037573 * b, 3);
    const double m = std::pow(lightness - 0.1055613458 * a - 0.0638541728 * b, 3);
    const double s = std::pow(lightness - 0.0894841775 * a - 1.2914855480 * b, 3);
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

std::uint8_t srgb_channel(double linear) {
    const double clamped = std::clamp(linear, 0.0, 1.0);
    const double encoded = clamped <= 0.0031308 ? 12.92 * clamped : 1.055 * std::pow(clamped, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(encoded * 255));
}

kiv::vec4u8 exact_colour(double t) {
    // Lightness from 0.5 (clear of a dimmed background) to 0.96; the hue
    // turns from purple (320°) through red to yellow (100°).
    const double lightness = 0.50 + 0.46 * t;
    const double hue = (320.0 + 140.0 * t) * std::numbers::pi / 180.0;
    // As much colour as sRGB can show at that lightness and hue, found by
    // halving: the hue and the lightness stay exact, only the chroma gives.
    double low = 0.0;
    double high = 0.25;
    for (int step = 0; step < 24; ++step) {
        const double chroma = (low + high) / 2;
        (from_oklab(lightness, chroma * std::cos(hue), chroma * std::sin(hue)).in_gamut() ? low : high) = chroma;
    }
    const LinearRgb rgb = from_oklab(lightness, low * std::cos(hue), low * std::sin(hue));
    return {srgb_channel(rgb.r), srgb_channel(rgb.g), srgb_channel(rgb.b), 255};
}

// Finer steps than 8-bit channels can show, computed once: a heat map looks
// up a colour for every pixel.
constexpr std::size_t palette_size = 1024;

}  // namespace

kiv::vec4u8 perceptual_colour(double t) {
    static const auto palette = [] {
        std::array<kiv::vec4u8, palette_size> colours{};
        for (std::size_t step = 0; step < palette_size; ++step)
            colours[step] = exact_colour(static_cast<double>(step) / (palette_size - 1));
        return colours;
    }();
    t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
    return palette[static_cast<std::size_t>(std::lround(t * (palette_size - 1)))];
}

}  // namespace artifact_scan
