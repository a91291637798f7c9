// SPDX-License-Identifier: MIT
// The faults a stress run injects: which frames and pixels a seed picks, the colour a fault
// gives a pixel, and drawing them over a frame the backend has just drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "image/rgba_image.h"
#include "kiv/renderer_backend.h"

namespace artifact_scan {

// Decides, from a seed alone, which frames get faults and which pixels they
// change. A frame's faults depend only on the seed and the frame's number,
// so the same seed gives the same faults whatever else the run does.
class FaultPlan {
public:
    // `rate`: share of frames with faults, 0 to 1. `pixels_per_frame` is
    // clamped to `pixel_count`.
    FaultPlan(std::uint64_t seed, double rate, std::uint32_t pixels_per_frame, std::uint32_t pixel_count);

    // Fills `indices` with the distinct flat indices (row × width + column)
    // that frame `frame` changes, in increasing order; empty for a clean
    // frame. Reuses the vector's memory.
    void faults_of(std::uint64_t frame, std::vector<std::uint32_t>& indices) const;

private:
    std::uint64_t seed_;
    double rate_;
    std::uint32_t pixels_per_frame_;
    std::uint32_t pixel_count_;
};

// The colour a fault gives a pixel: red, green and blue inverted, alpha kept,
// so it differs from the scene's pixel whatever that is.
constexpr kiv::vec4u8 fault_colour(kiv::vec4u8 clean) {
    return {static_cast<std::uint8_t>(clean.x ^ 0xff), static_cast<std::uint8_t>(clean.y ^ 0xff),
            static_cast<std::uint8_t>(clean.z ^ 0xff), clean.w};
}

// Draws the faults over a frame the backend has just drawn; `clean` is that
// frame as read back without faults.
void inject_faults(kiv::RendererBackend& backend, const RgbaImage& clean, const std::vector<std::uint32_t>& indices);

}  // namespace artifact_scan
