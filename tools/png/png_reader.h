// SPDX-License-Identifier: MIT
// The tool's PNG loader, made to take files from anyone: limits checked before any memory is
// taken, and every colour type and bit depth read into RGBA8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/rgba_image.h"

namespace artifact_scan {

// What the loader accepts. A PNG header can claim a huge image in a few
// bytes, so the pixel budget is checked before any pixel memory is taken.
struct PngLimits {
    unsigned max_dimension = 16384;
    std::size_t max_pixels = std::size_t{1} << 25;  // 128 MiB of RGBA8
    std::size_t max_file_bytes = std::size_t{256} << 20;
    std::size_t max_chunk_bytes = std::size_t{8} << 20;  // ancillary chunks (text, ICC profiles)
};

// Decodes a PNG of any bit depth and colour type into RGBA8: palettes and
// grey are expanded, 16-bit channels scaled to 8, missing alpha made opaque.
// Interlaced images are read whole. Returns nothing and a one-line reason in
// `error` for data that is not a PNG, is truncated or corrupt, or exceeds
// the limits.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> data, const PngLimits& limits, std::string& error);

// Reads the file and decodes it; `error` names the file.
std::optional<RgbaImage> load_png(const std::string& path, const PngLimits& limits, std::string& error);

}  // namespace artifact_scan
