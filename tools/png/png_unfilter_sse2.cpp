// The left-dependent row filters with SSE2, which every x86-64 CPU has.
//
// Each pixel depends on the one to its left, so the work is a chain from
// pixel to pixel, and what counts is the chain's length, not the vector's
// width: a pixel's channels go through together in one register, and
// everything that needs only the row above is computed off the chain. Wider
// registers (AVX2) would not shorten it, so there is no AVX2 version.

#include <emmintrin.h>

#include <cstring>

#include "png/png_unfilter_vector.h"

namespace artifact_scan::png {

namespace {

// One pixel of `Stride` bytes into the low bytes of a register, the rest zero;
// and back. Rows need not be a multiple of 8 bytes long, so only the pixel's
// own bytes are read and written.
template <unsigned Stride>
__m128i load_pixel(const std::uint8_t* at) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, at, Stride);
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bytes));
}

template <unsigned Stride>
void store_pixel(std::uint8_t* at, __m128i pixel) {
    std::uint64_t bytes;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&bytes), pixel);
    std::memcpy(at, &bytes, Stride);
}

template <unsigned Stride>
void sub(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < size; i += Stride) {
        left = _mm_add_epi8(load_pixel<Stride>(in + i), left);
        store_pixel<Stride>(out + i, left);
    }
}

// floor((left + upper) / 2) in bytes: _mm_avg_epu8 rounds up, so the odd
// sums lose one.
template <unsigned Stride>
void average(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::size_t size) {
    const __m128i ones = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < size; i += Stride) {
        const __m128i upper = load_pixel<Stride>(prior + i);
        const __m128i rounded_up = _mm_avg_epu8(left, upper);
        const __m128i odd = _mm_and_si128(_mm_xor_si128(left, upper), ones);
        left = _mm_add_epi8(load_pixel<Stride>(in + i), _mm_sub_epi8(rounded_up, odd));
        store_pixel<Stride>(out + i, left);
    }
}

__m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

__m128i widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

// In 16-bit lanes. With d = left - upper_left and e = upper - upper_left the
// three distances are |e|, |d| and |d + e|; e and |e| need only the row above.
// The left pixel stays widened and is masked back to bytes, so no packing
// lies on the chain.
template <unsigned Stride>
void paeth(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::size_t size) {
    const __m128i low_byte = _mm_set1_epi16(0xff);
    const __m128i zero = _mm_setzero_si128();
    __m128i left = zero;
    __m128i upper_left = zero;
    for (std::size_t i = 0; i < size; i += Stride) {
        const __m128i upper = widen(load_pixel<Stride>(prior + i));
        const __m128i filtered = widen(load_pixel<Stride>(in + i));
        const __m128i e = _mm_sub_epi16(upper, upper_left);
        const __m128i to_left = _mm_max_epi16(e, _mm_sub_epi16(zero, e));
        const __m128i d = _mm_sub_epi16(left, upper_left);
        const __m128i to_upper = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
        const __m128i d_e = _mm_add_epi16(d, e);
        const __m128i to_upper_left = _mm_max_epi16(d_e, _mm_sub_epi16(zero, d_e));
        // Ties go to the left, then to the upper neighbour.
        const __m128i not_left =
            _mm_or_si128(_mm_cmpgt_epi16(to_left, to_upper), _mm_cmpgt_epi16(to_left, to_upper_left));
        const __m128i upper_or_corner = select(_mm_cmpgt_epi16(to_upper, to_upper_left), upper_left, upper);
        const __m128i predicted = select(not_left, upper_or_corner, left);
        left = _mm_and_si128(_mm_add_epi16(filtered, predicted), low_byte);
        upper_left = upper;
        store_pixel<Stride>(out + i, _mm_packus_epi16(left, left));
    }
}

template <unsigned Stride>
bool unfilter(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
              std::size_t size) {
    switch (filter) {
        case 1: sub<Stride>(in, out, size); return true;
        case 3: average<Stride>(in, out, prior, size); return true;
        case 4: paeth<Stride>(in, out, prior, size); return true;
        default: return false;
    }
}

}  // namespace

bool unfilter_row_vector(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                         std::size_t size, unsigned stride) {
    switch (stride) {
        case 3: return unfilter<3>(filter, in, out, prior, size);
        case 4: return unfilter<4>(filter, in, out, prior, size);
        case 6: return unfilter<6>(filter, in, out, prior, size);
        case 8: return unfilter<8>(filter, in, out, prior, size);
        default: return false;
    }
}

}  // namespace artifact_scan::png
