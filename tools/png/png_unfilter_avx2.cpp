// SPDX-License-Identifier: MIT
// The left-dependent row filters built for AVX2 CPUs. The registers stay
// 128 bits wide (a pixel is at most 8 bytes); what pays is the instruction
// set: an absolute value and a blend each take one instruction where SSE2
// needs two and three, which shortens Paeth's chain from pixel to pixel, and
// three-operand forms drop the register copies.

#include <immintrin.h>

#include "png/png_unfilter_kernels.h"
#include "png/png_unfilter_versions.h"

namespace artifact_scan::png {

namespace {

struct Avx2 {
    static __m128i distance(__m128i x, __m128i y) { return _mm_abs_epi16(_mm_sub_epi16(x, y)); }
    static __m128i pick(__m128i mask, __m128i if_set, __m128i if_clear) {
        return _mm_blendv_epi8(if_clear, if_set, mask);
    }
};

}  // namespace

bool unfilter_row_avx2(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                       std::size_t size, unsigned stride) {
    return unfilter_row_with<Avx2>(filter, in, out, prior, size, stride);
}

}  // namespace artifact_scan::png
