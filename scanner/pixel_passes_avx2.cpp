// SPDX-License-Identifier: MIT
// Built with -mavx2: the loops of the baseline in 32-byte vectors. Only
// reached once the CPU and the OS are known to run AVX2 code.
//
// The fast stride notes each visit in a 64-bit lane, the width of the pixel
// pair it reads: AVX2 compares 64-bit lanes in one instruction, where
// narrowing every pair to its even pixel's 32 bits would take lane-crossing
// shuffles (vpermd).
#include "pixel_pass_kernels.h"
#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

namespace {

CountResult count_differences_avx2(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                   bool fast_scan) {
    return fast_scan ? count_in_chunks<2, std::uint64_t>(reference, frame, length)
                     : count_in_chunks<1>(reference, frame, length);
}

std::uint32_t find_first_difference_avx2(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                         bool fast_scan) {
    return fast_scan ? find_in_chunks<2, std::uint64_t>(reference, frame, length)
                     : find_in_chunks<1>(reference, frame, length);
}

}  // namespace

const PixelPassVersion avx2_passes{"avx2", &count_differences_avx2, &find_first_difference_avx2};

}  // namespace kiv::pixel_compare
