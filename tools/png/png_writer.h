// SPDX-License-Identifier: MIT
// Writing the tool's PNG outputs (heat maps, saved frames, difference pictures) through
// libpng, each as a whole output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "image/rgba_image.h"

namespace artifact_scan {

// The image as an 8-bit RGBA PNG file's bytes; nothing, with a reason in
// `error`, for an empty image or when libpng fails.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, std::string& error);

// Encodes the image and writes it as the whole output (see write_output).
bool save_png(const OutputTarget& target, const RgbaImage& image, std::string& error);

}  // namespace artifact_scan
