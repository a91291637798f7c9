// SPDX-License-Identifier: MIT
// The left-dependent row filters built for AVX2 CPUs. For one row the
// registers stay 128 bits wide (a pixel is at most 8 bytes); what pays is
// the instruction set: an absolute value and a blend each take one
// instruction where SSE2 needs two and three, which shortens Paeth's chain
// from pixel to pixel, and three-operand forms drop the register copies.
// The full width takes Paeth on four rows at once.

#include <immintrin.h>

#include <algorithm>

#include "png/png_unfilter_kernels.h"
#include "png/png_unfilter_versions.h"
#include "png/png_unfilter_vector.h"

namespace artifact_scan::png {

namespace {

struct Avx2 {
    static __m128i distance(__m128i x, __m128i y) { return _mm_abs_epi16(_mm_sub_epi16(x, y)); }
    static __m128i pick(__m128i mask, __m128i if_set, __m128i if_clear) {
        return _mm_blendv_epi8(if_clear, if_set, mask);
    }
};

template <unsigned Stride>
std::uint32_t pixel_word(const std::uint8_t* at) {
    if constexpr (Stride == 3)
        return load_word<std::uint16_t>(at) | std::uint32_t{at[2]} << 16;
    else
        return load_word<std::uint32_t>(at);
}

template <unsigned Stride>
void store_pixel_word(std::uint8_t* at, std::uint32_t word) {
    if constexpr (Stride == 3) {
        store_word(at, static_cast<std::uint16_t>(word));
        at[2] = static_cast<std::uint8_t>(word >> 16);
    } else {
        store_word(at, word);
    }
}

// The rows' state from step to step: each row's last result, and each
// row's upper neighbour one step earlier.
struct FourRows {
    __m256i left = _mm256_setzero_si256();
    __m256i corner = _mm256_setzero_si256();
};

// One step: row k at pixel x - k. `AllInside` when every row is inside its
// pixels; otherwise the rows outside (starting or done) take zeros and write
// nothing: a row starting finds zeros to its left and above left, as a
// row's first pixel must. Inlined, so that the steps inside the rows keep
// no test of the edges.
template <unsigned Stride, bool AllInside>
[[gnu::always_inline]] inline void paeth_step(FourRows& rows, const std::uint8_t* const* in, std::uint8_t* const* out,
                                              const std::uint8_t* prior, std::size_t pixels, std::size_t x) {
    // Written out row by row, not looped over: the pixels go straight into
    // the register, with no array on the stack for the wide load to wait on.
    const auto inside = [&](std::size_t k) { return AllInside || (x >= k && x - k < pixels); };
    const auto word = [&](std::size_t k) {
        return static_cast<int>(inside(k) ? pixel_word<Stride>(in[k] + (x - k) * Stride) : 0);
    };
    const __m256i filtered = _mm256_cvtepu8_epi16(_mm_set_epi32(word(3), word(2), word(1), word(0)));
    const std::uint32_t above = inside(0) ? pixel_word<Stride>(prior + x * Stride) : 0;
    // Row k's upper neighbour is row k - 1's last result; row 0's is the prior row.
    const __m256i from_above = _mm256_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(above)));
    const __m256i upper = _mm256_blend_epi32(_mm256_permute4x64_epi64(rows.left, 0x90), from_above, 0x03);
    const __m256i corner = rows.corner;
    const __m256i left = rows.left;

    const __m256i to_left = _mm256_abs_epi16(_mm256_sub_epi16(upper, corner));
    const __m256i mirrored = _mm256_sub_epi16(_mm256_add_epi16(corner, corner), upper);
    const __m256i to_upper = _mm256_abs_epi16(_mm256_sub_epi16(left, corner));
    const __m256i to_corner = _mm256_abs_epi16(_mm256_sub_epi16(left, mirrored));
    // Ties go to the left, then to the upper neighbour, as in paeth().
    const __m256i not_left =
        _mm256_or_si256(_mm256_cmpgt_epi16(to_left, to_upper), _mm256_cmpgt_epi16(to_left, to_corner));
    const __m256i upper_or_corner = _mm256_blendv_epi8(upper, corner, _mm256_cmpgt_epi16(to_upper, to_corner));
    rows.left = _mm256_add_epi8(filtered, _mm256_blendv_epi8(left, upper_or_corner, not_left));
    rows.corner = upper;

    const __m256i bytes = _mm256_packus_epi16(rows.left, rows.left);  // each half: its two rows' pixels, twice
    const __m128i low = _mm256_castsi256_si128(bytes);
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    const auto put = [&](std::size_t k, int result) {
        if (inside(k)) store_pixel_word<Stride>(out[k] + (x - k) * Stride, static_cast<std::uint32_t>(result));
    };
    put(0, _mm_cvtsi128_si32(low));
    put(1, _mm_extract_epi32(low, 1));
    put(2, _mm_cvtsi128_si32(high));
    put(3, _mm_extract_epi32(high, 1));
}

// Paeth on four rows in one 256-bit register, a 64-bit quarter a row: row
// k at pixel x - k, each row one pixel behind the row above it, so that the
// pixel above (the row above's result one step earlier) and the one above
// left (the step before) are in the register already. The four rows share
// one chain, one step longer than a row's own by the shift that moves each
// row's result down a quarter.
template <unsigned Stride>
void paeth_four_rows(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prior,
                     std::size_t size) {
    static_assert(paeth_row_group == 4, "one 64-bit quarter of the register a row");
    const std::size_t pixels = size / Stride;
    const std::size_t steps = pixels + 3;
    // Copies of the row pointers: a store into a row could change the
    // caller's array, as far as the compiler knows, but not these.
    const std::uint8_t* const ins[4] = {in[0], in[1], in[2], in[3]};
    std::uint8_t* const outs[4] = {out[0], out[1], out[2], out[3]};
    FourRows rows;
    std::size_t x = 0;
    for (; x < std::min<std::size_t>(3, steps); ++x) paeth_step<Stride, false>(rows, ins, outs, prior, pixels, x);
    for (; x < pixels; ++x) paeth_step<Stride, true>(rows, ins, outs, prior, pixels, x);
    for (; x < steps; ++x) paeth_step<Stride, false>(rows, ins, outs, prior, pixels, x);
}

}  // namespace

bool unfilter_paeth_rows_avx2(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prior,
                              std::size_t size, unsigned stride) {
    switch (stride) {
        case 3: paeth_four_rows<3>(in, out, prior, size); return true;
        case 4: paeth_four_rows<4>(in, out, prior, size); return true;
        default: return false;
    }
}

bool unfilter_row_avx2(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                       std::size_t size, unsigned stride) {
    return unfilter_row_with<Avx2>(filter, in, out, prior, size, stride);
}

}  // namespace artifact_scan::png
