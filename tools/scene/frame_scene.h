// SPDX-License-Identifier: MIT
// The interface the frame loop draws every stress scene through, the software scene and the
// GPU one alike, so the loop never knows which it drives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/rgba_image.h"
#include "kiv/renderer_backend.h"

namespace artifact_scan {

// What a stress run draws, frame after frame: the same clean picture every
// time, and over it the faults the run injects. Both go into the backend's
// current draw target (the framebuffer or a render target).
class FrameScene {
public:
    virtual ~FrameScene();
    // Draws the clean picture from scratch.
    virtual void draw() = 0;
    // Gives every pixel at the flat indices (row × width + column) the
    // fault_colour() of its clean value; `clean` is the clean frame as read
    // back, for scenes that draw faults pixel by pixel.
    virtual void draw_faults(const std::vector<std::uint32_t>& indices, const RgbaImage& clean) = 0;
};

}  // namespace artifact_scan
