// SPDX-License-Identifier: MIT
// A stress run's heat map: per-pixel hit counts of GPU errors and of injected faults, kept
// over the run and drawn over the dimmed clean frame.
#pragma once

#include <cstdint>
#include <vector>

#include "image/rgba_image.h"

namespace artifact_scan {

// The two kinds of hit a map counts apart: pixels the GPU got wrong, and
// the faults the run injected on purpose to prove the scanner sees them.
enum class HeatLayer { gpu_errors, injected };

// Where artifacts landed over a run: a hit count per pixel and layer, one
// hit per read-back that showed the pixel wrong.
class HeatMap {
public:
    HeatMap(unsigned width, unsigned height);
    // A map with these counts (as counts() gives them); empty counts when
    // there are not two layers of width × height of them.
    HeatMap(unsigned width, unsigned height, const std::vector<std::uint32_t>& counts);

    // Counts every pixel of `frame` that differs from `expected`, both of
    // the map's size.
    void add_differences(const kiv::vec4u8* frame, const kiv::vec4u8* expected, HeatLayer layer);
    // Counts the pixels at these flat indices.
    void add_pixels(const std::vector<std::uint32_t>& indices, HeatLayer layer);

    std::uint32_t most_hits(HeatLayer layer) const;

    // The clean frame dimmed to grey with every GPU error marked by a dot
    // several pixels wide (clipped to the frame), so a single hit shows at
    // 1:1, coloured by its count on a perceptual scale (logarithmic, the
    // most-hit pixels on top). Injected faults, where asked for, show
    // underneath as single pixels of one muted colour, so however many
    // there are they never hide a GPU error. Below the frame a colour bar
    // from 1 GPU error hit to the most, its numbers large enough to read at
    // 1:1; the picture is at least as wide as the bar needs.
    RgbaImage render(const RgbaImage& clean, bool with_injected = true) const;
    // Both layers' counts, the GPU errors' and then the injected faults',
    // each a pixel row by row: what the constructor above takes back.
    std::vector<std::uint32_t> counts() const;

private:
    struct Layer {
        std::vector<std::uint32_t> hits;
        std::uint32_t most = 0;
    };
    Layer& layer(HeatLayer which) { return which == HeatLayer::gpu_errors ? gpu_errors_ : injected_; }
    static void count(Layer& layer, std::size_t index);

    unsigned width_;
    unsigned height_;
    Layer gpu_errors_;
    Layer injected_;
};

// The one colour of injected faults on the map.
inline constexpr kiv::vec4u8 injected_heat_colour{66, 84, 100, 255};

// The colour of `hits` on the scale up to `max_hits` (both at least 1).
kiv::vec4u8 heat_colour(std::uint32_t hits, std::uint32_t max_hits);

// How far a hit's dot reaches around it, in pixels, for a frame of this size.
int heat_mark_radius(unsigned width, unsigned height);

}  // namespace artifact_scan
