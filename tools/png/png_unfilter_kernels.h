// SPDX-License-Identifier: MIT
// The left-dependent row filters (Sub, Paeth) on one pixel of 3, 4, 6 or 8 bytes at a time,
// for the vector versions to build with their own instructions.
#pragma once

// Each version includes this into its own file, compiled for its
// instruction set, with an `Ops` type that says how it takes an absolute
// difference and picks between two values. Everything here has internal
// linkage, so no version's code can stand in for another's at link time.
//
// Each pixel depends on the one to its left, so the work is a chain from
// pixel to pixel, and what counts is the chain's length, not the vector's
// width: a pixel's channels go through together in one register, and what
// needs only the row above is computed off the chain.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace artifact_scan::png {
namespace {

// One pixel of `Stride` bytes into the low bytes of a register, the rest
// zero; and back. Rows need not be a multiple of 8 bytes long, so only the
// pixel's own bytes are read and written. The odd sizes are put together in
// a general register: GCC assembles a 3-byte memcpy on the stack, and the
// wide load of bytes just stored there one by one waits for the stores.
template <typename Word>
Word load_word(const std::uint8_t* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

template <typename Word>
void store_word(std::uint8_t* at, Word word) {
    std::memcpy(at, &word, sizeof word);
}

template <unsigned Stride>
__m128i load_pixel(const std::uint8_t* at) {
    if constexpr (Stride == 3)
        return _mm_cvtsi32_si128(static_cast<int>(load_word<std::uint16_t>(at) | std::uint32_t{at[2]} << 16));
    else if constexpr (Stride == 4)
        return _mm_cvtsi32_si128(static_cast<int>(load_word<std::uint32_t>(at)));
    else if constexpr (Stride == 6)
        return _mm_cvtsi64_si128(static_cast<long long>(load_word<std::uint32_t>(at) |
                                                        std::uint64_t{load_word<std::uint16_t>(at + 4)} << 32));
    else
        return _mm_cvtsi64_si128(static_cast<long long>(load_word<std::uint64_t>(at)));
}

template <unsigned Stride>
void store_pixel(std::uint8_t* at, __m128i pixel) {
    if constexpr (Stride <= 4) {
        const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(pixel));
        if constexpr (Stride == 3) {
            store_word(at, static_cast<std::uint16_t>(bytes));
            at[2] = static_cast<std::uint8_t>(bytes >> 16);
        } else {
            store_word(at, bytes);
        }
    } else {
        const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(pixel));
        if constexpr (Stride == 6) {
            store_word(at, static_cast<std::uint32_t>(bytes));
            store_word(at + 4, static_cast<std::uint16_t>(bytes >> 32));
        } else {
            store_word(at, bytes);
        }
    }
}

// Bytes to 16-bit lanes, and back; the pixel's lanes hold 0 to 255.
__m128i widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
__m128i narrow(__m128i lanes) { return _mm_packus_epi16(lanes, lanes); }

template <unsigned Stride>
void sub(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < size; i += Stride) {
        left = _mm_add_epi8(load_pixel<Stride>(in + i), left);
        store_pixel<Stride>(out + i, left);
    }
}

// In 16-bit lanes, the left pixel's high bytes zero. The three distances are |upper - corner|,
// |left - corner| and |left - (2 corner - upper)|: the first and the term
// 2 corner - upper need only the row above, so the chain from one pixel to
// the next is the two distances, the compares, two picks and the add.
template <class Ops, unsigned Stride>
void paeth(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::size_t size) {
    __m128i left = _mm_setzero_si128();
    __m128i corner = _mm_setzero_si128();
    for (std::size_t i = 0; i < size; i += Stride) {
        const __m128i upper = widen(load_pixel<Stride>(prior + i));
        const __m128i filtered = widen(load_pixel<Stride>(in + i));
        const __m128i to_left = Ops::distance(upper, corner);
        const __m128i mirrored = _mm_sub_epi16(_mm_add_epi16(corner, corner), upper);

        const __m128i to_upper = Ops::distance(left, corner);
        const __m128i to_corner = Ops::distance(left, mirrored);
        // Ties go to the left, then to the upper neighbour.
        const __m128i not_left =
            _mm_or_si128(_mm_cmpgt_epi16(to_left, to_upper), _mm_cmpgt_epi16(to_left, to_corner));
        const __m128i upper_or_corner = Ops::pick(_mm_cmpgt_epi16(to_upper, to_corner), corner, upper);
        // A bytewise add wraps each low byte and keeps the high ones zero.
        left = _mm_add_epi8(filtered, Ops::pick(not_left, upper_or_corner, left));
        corner = upper;
        store_pixel<Stride>(out + i, narrow(left));
    }
}

// What the vectors do faster than the portable code, measured per filter
// and stride: Paeth always (in the portable code each channel takes the
// whole predictor); Sub where a pixel is one load (3 and 6 bytes cost more to
// put together than the portable code's plain adds). Average is left to the
// portable code: three simple steps per channel, which it runs side by side
// for the channels, beat the vector chain.
template <class Ops, unsigned Stride>
bool unfilter(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
              std::size_t size) {
    if (filter == 4) {
        paeth<Ops, Stride>(in, out, prior, size);
        return true;
    }
    if constexpr (Stride == 4 || Stride == 8) {
        if (filter == 1) {
            sub<Stride>(in, out, size);
            return true;
        }
    }
    return false;
}

template <class Ops>
bool unfilter_row_with(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                       std::size_t size, unsigned stride) {
    switch (stride) {
        case 3: return unfilter<Ops, 3>(filter, in, out, prior, size);
        case 4: return unfilter<Ops, 4>(filter, in, out, prior, size);
        case 6: return unfilter<Ops, 6>(filter, in, out, prior, size);
        case 8: return unfilter<Ops, 8>(filter, in, out, prior, size);
        default: return false;
    }
}

}  // namespace
}  // namespace artifact_scan::png
