#pragma once

#include "kiv/software_backend.h"
#include "rgba_image.h"

namespace artifact_scan {

// Resizes the software framebuffer to the image and draws the image into it
// through the backend's drawing calls; false when the backend refuses the
// size.
bool show_image(kiv::SoftwareBackend& backend, const RgbaImage& image);

}  // namespace artifact_scan
