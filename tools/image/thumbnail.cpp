// SPDX-License-Identifier: MIT
// Small pictures of where a frame differs, for the page.

#include "image/thumbnail.h"

#include <algorithm>

namespace artifact_scan {

namespace {
constexpr kiv::vec4u8 mark_colour{255, 0, 255, 255};
}

// Works in two passes: the first averages and dims each block of factor × factor frame pixels and
// notes whether it holds a difference, the second paints the marks.
RgbaImage difference_thumbnail(const RgbaImage& frame, const RgbaImage& reference, unsigned max_width) {
    // Rounded up, so the result fits: 3840 pixels with a limit of 500 give factor 8 and a width of
    // 480. The outer maximum keeps the factor from being 0, by which the next lines would divide.
    const unsigned factor = std::max(1u, (frame.width + max_width - 1) / std::max(1u, max_width));
    const unsigned width = (frame.width + factor - 1) / factor;
    const unsigned height = (frame.height + factor - 1) / factor;
    RgbaImage thumbnail{width, height, std::vector<kiv::vec4u8>(std::size_t{width} * height)};
    // Marks wait until every block is dimmed; painted at once, their grown border would be
    // overwritten by the blocks that follow.
    std::vector<bool> marked(thumbnail.pixels.size(), false);
    // One flat index names the same place in both images only if their sizes agree; otherwise
    // nothing is marked.
    const bool comparable = reference.width == frame.width && reference.height == frame.height;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            unsigned sums[3] = {0, 0, 0};
            // Blocks at the right and bottom edges can be smaller, so the average divides by the
            // pixels really added.
            unsigned count = 0;
            bool differs = false;
            for (unsigned row = y * factor; row < std::min(frame.height, (y + 1) * factor); ++row)
                for (unsigned column = x * factor; column < std::min(frame.width, (x + 1) * factor); ++column) {
                    const std::size_t index = std::size_t{row} * frame.width + column;
                    const kiv::vec4u8 pixel = frame.pixels[index];
                    sums[0] += pixel.x;
                    sums[1] += pixel.y;
                    sums[2] += pixel.z;
                    ++count;
                    differs = differs || (comparable && pixel != reference.pixels[index]);
                }
            // A third of the brightness, as in the full-size diff picture.
            thumbnail.pixels[std::size_t{y} * width + x] = {static_cast<std::uint8_t>(sums[0] / count / 3),
                                                           static_cast<std::uint8_t>(sums[1] / count / 3),
                                                           static_cast<std::uint8_t>(sums[2] / count / 3), 255};
            marked[std::size_t{y} * width + x] = differs;
        }
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            if (!marked[std::size_t{y} * width + x]) continue;
            // The tests at 0 keep the unsigned subtraction from wrapping.
            for (unsigned row = y > 0 ? y - 1 : 0; row <= std::min(height - 1, y + 1); ++row)
                for (unsigned column = x > 0 ? x - 1 : 0; column <= std::min(width - 1, x + 1); ++column)
                    thumbnail.pixels[std::size_t{row} * width + column] = mark_colour;
        }
    return thumbnail;
}

}  // namespace artifact_scan
