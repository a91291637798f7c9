#pragma once

#include <cstdint>
#include <vector>

#include "image/rgba_image.h"

namespace artifact_scan {

// Where artifacts landed over a run: a hit count per pixel.
class HeatMap {
public:
    HeatMap(unsigned width, unsigned height);

    // Counts every pixel of `frame` that differs from `clean`, both of the
    // map's size.
    void add_differences(const kiv::vec4u8* frame, const kiv::vec4u8* clean);
    // Counts the pixels at these flat indices.
    void add_pixels(const std::vector<std::uint32_t>& indices);

    // The clean frame dimmed to grey with every hit pixel marked by a dot
    // several pixels wide (clipped to the frame), so a single hit shows at
    // 1:1, coloured by its count on a perceptual scale (logarithmic, the
    // most-hit pixels on top), and below the frame a colour bar from 1 hit
    // to the most with its scale. The picture is at least as wide as the
    // bar needs.
    RgbaImage render(const RgbaImage& clean) const;

private:
    void count(std::size_t index);

    unsigned width_;
    unsigned height_;
    std::vector<std::uint32_t> hits_;
    std::uint32_t max_hits_ = 0;
};

// The colour of `hits` on the scale up to `max_hits` (both at least 1).
kiv::vec4u8 heat_colour(std::uint32_t hits, std::uint32_t max_hits);

// How far a hit's dot reaches around it, in pixels, for a frame of this size.
int heat_mark_radius(unsigned width, unsigned height);

}  // namespace artifact_scan
