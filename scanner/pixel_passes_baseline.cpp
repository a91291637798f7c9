// SPDX-License-Identifier: MIT
// The pixel pass built for the build's own instruction set: what every CPU
// can run.
#include "pixel_pass_kernels.h"
#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

namespace {

// Both strides keep the default 32-bit notes. With fast_scan and length 5 the visits are 0, 2 and
// 4; pixel 4 has no odd neighbour below 5, so it is compared alone.
CountResult count_differences_baseline(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                       bool fast_scan) {
    return fast_scan ? count_in_chunks<2>(reference, frame, length) : count_in_chunks<1>(reference, frame, length);
}

std::uint32_t find_first_difference_baseline(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                             bool fast_scan) {
    return fast_scan ? find_in_chunks<2>(reference, frame, length) : find_in_chunks<1>(reference, frame, length);
}

}  // namespace

// The extern declaration in the included header gives this const external linkage; without it the
// name would stay local to this file.
const PixelPassVersion baseline_passes{"baseline", &count_differences_baseline, &find_first_difference_baseline};

}  // namespace kiv::pixel_compare
