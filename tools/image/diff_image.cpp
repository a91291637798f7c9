// SPDX-License-Identifier: MIT
// The picture of where a frame differs from its reference.

#include "image/diff_image.h"

#include <algorithm>

namespace artifact_scan {

namespace {
constexpr kiv::vec4u8 difference_colour{255, 0, 255, 255};

// Division by 3 leaves no channel above 85, so a dimmed pixel can't be mistaken for a marked one,
// whose red and blue are 255.
kiv::vec4u8 dimmed(kiv::vec4u8 pixel) {
    return {static_cast<std::uint8_t>(pixel.x / 3), static_cast<std::uint8_t>(pixel.y / 3),
            static_cast<std::uint8_t>(pixel.z / 3), 255};
}
}  // namespace

RgbaImage diff_picture(const RgbaImage& reference, const RgbaImage& frame, bool fast_scan) {
    RgbaImage diff{frame.width, frame.height, std::vector<kiv::vec4u8>(frame.pixel_count())};
    for (std::size_t index = 0; index < frame.pixels.size(); ++index) diff.pixels[index] = dimmed(frame.pixels[index]);
    // The smaller count keeps both reads in range when the sizes differ; frame pixels beyond it
    // stay dimmed, as they have nothing to be compared with.
    const std::size_t length = std::min(reference.pixel_count(), frame.pixel_count());
    const std::size_t step = fast_scan ? 2 : 1;
    for (std::size_t index = 0; index < length; index += step)
        if (reference.pixels[index] != frame.pixels[index]) diff.pixels[index] = difference_colour;
    return diff;
}

}  // namespace artifact_scan
