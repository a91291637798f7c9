// SPDX-License-Identifier: MIT
// The left-dependent row filters with SSE2, which every x86-64 CPU has.

#include "png/png_unfilter_kernels.h"
#include "png/png_unfilter_versions.h"

namespace artifact_scan::png {

namespace {

struct Sse2 {
    // |x - y| of 16-bit lanes, both ways round and the larger.
    static __m128i distance(__m128i x, __m128i y) { return _mm_max_epi16(_mm_sub_epi16(x, y), _mm_sub_epi16(y, x)); }
    static __m128i pick(__m128i mask, __m128i if_set, __m128i if_clear) {
        return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
    }
};

}  // namespace

bool unfilter_row_sse2(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                       std::size_t size, unsigned stride) {
    return unfilter_row_with<Sse2>(filter, in, out, prior, size, stride);
}

}  // namespace artifact_scan::png
