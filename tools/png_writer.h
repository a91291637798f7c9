#pragma once

#include <string>

#include "rgba_image.h"

namespace artifact_scan {

// Writes the image as an 8-bit RGBA PNG. On failure returns false, fills
// `error` with one line naming the file and removes what was written.
bool save_png(const std::string& path, const RgbaImage& image, std::string& error);

}  // namespace artifact_scan
