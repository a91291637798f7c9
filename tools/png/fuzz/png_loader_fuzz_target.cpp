// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the PNG loader. It must either decode an image
// whose pixel count matches its size or refuse with a reason; anything else
// (a crash, a leak, a sanitizer report) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "png/png_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits keep every run quick; the code paths are the same.
    artifact_scan::PngLimits limits;
    limits.max_dimension = 4096;
    limits.max_pixels = std::size_t{1} << 20;
    limits.max_chunk_bytes = std::size_t{1} << 20;
    std::string error;
    const auto image = artifact_scan::decode_png({data, size}, limits, error);
    if (image) {
        if (image->width == 0 || image->height == 0 || image->pixels.size() != image->pixel_count() ||
            image->width > limits.max_dimension || image->height > limits.max_dimension)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
