#pragma once

#include <cstdint>
#include <vector>

#include "rgba_image.h"

namespace artifact_scan {

// Where artifacts landed over a run: a hit count per pixel, drawn over the
// dimmed clean frame in a colour scale from dark red (one hit) through
// orange and yellow to white (the most hits).
class HeatMap {
public:
    HeatMap(unsigned width, unsigned height);

    // Counts every pixel of `frame` that differs from `clean`, both of the
    // map's size.
    void add_differences(const kiv::vec4u8* frame, const kiv::vec4u8* clean);
    // Counts the pixels at these flat indices.
    void add_pixels(const std::vector<std::uint32_t>& indices);

    RgbaImage render(const RgbaImage& clean) const;

private:
    void count(std::size_t index);

    unsigned width_;
    unsigned height_;
    std::vector<std::uint32_t> hits_;
    std::uint32_t max_hits_ = 0;
};

// The colour of `hits` on a scale up to `max_hits` (both at least 1).
kiv::vec4u8 heat_colour(std::uint32_t hits, std::uint32_t max_hits);

}  // namespace artifact_scan
