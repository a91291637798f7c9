// SPDX-License-Identifier: MIT
// Writing the tool's PNG outputs (heat maps, saved frames, difference pictures) through
// zlib's deflate, each as a whole output: the same bytes for the same image on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "image/rgba_image.h"

namespace artifact_scan {

// The image as an 8-bit RGBA PNG file's bytes, not interlaced, every row
// with the Paeth filter, deflated at zlib's level 6; nothing, with a reason
// in `error`, for an empty image or when memory runs out. On the tool's
// pictures (frames, heat maps, difference pictures) Paeth compresses as well
// as a filter chosen row by row, or better, in less time.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, std::string& error);

// How encode_png writes; the benchmarks write their pictures other ways too.
struct PngEncoding {
    bool alpha = true;            // false: 8-bit RGB, the alpha channel left out
    int zlib_level = 6;           // 0 (stored) to 9
    bool filter_per_row = false;  // true: each row the filter whose output is smallest by the usual
                                  // estimate, as most encoders write; false: Paeth on every row
};
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, const PngEncoding& encoding,
                                                    std::string& error);

// Encodes the image and writes it as the whole output (see write_output).
bool save_png(const OutputTarget& target, const RgbaImage& image, std::string& error);

}  // namespace artifact_scan
