// SPDX-License-Identifier: MIT
// Undoing one row's PNG filter.

#include "png/png_unfilter.h"

#include <cstdlib>

#include "png/png_unfilter_vector.h"

namespace artifact_scan::png {

namespace {

enum Filter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// The predictor of the Paeth filter: of the left, upper and upper-left
// neighbours, the one nearest to left + upper - upper-left, ties in that
// order. Written without branches: on noisy pictures they are unpredictable.
std::uint8_t paeth_predictor(int left, int upper, int upper_left) {
    const int to_left = std::abs(upper - upper_left);
    const int to_upper = std::abs(left - upper_left);
    const int to_upper_left = std::abs(left + upper - 2 * upper_left);
    const int upper_or_upper_left = to_upper <= to_upper_left ? upper : upper_left;
    const bool take_left = (to_left <= to_upper) & (to_left <= to_upper_left);
    return static_cast<std::uint8_t>(take_left ? left : upper_or_upper_left);
}

// The portable code, for what the vector versions leave (see
// png_unfilter_kernels.h): the strides of bit depths below 8 and of grey
// with alpha, None and Up (plain loops the compiler vectorises), Average,
// Sub of 3 and 6 bytes, and CPUs without a vector version.
//
// The stride as a constant lets the compiler keep the pixel to the left (and
// the one above it) in registers, the channel loops unrolled: each channel depends on the same channel
// of the pixel before, and reading it back from the row just written would
// wait for the store every pixel. Rows hold whole pixels of `Stride` bytes;
// the first pixel's left neighbours are zero.
template <unsigned Stride>
void unfilter(Filter filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::size_t size) {
    std::uint8_t left[Stride] = {};
    std::uint8_t upper_left[Stride] = {};
    switch (filter) {
        case none:
            for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
            break;
        case sub:
            for (std::size_t i = 0; i < size; i += Stride)
#pragma GCC unroll 8
                for (unsigned c = 0; c < Stride; ++c) out[i + c] = left[c] = static_cast<std::uint8_t>(in[i + c] + left[c]);
            break;
        case up:
            for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prior[i]);
            break;
        case average:
            for (std::size_t i = 0; i < size; i += Stride)
#pragma GCC unroll 8
                for (unsigned c = 0; c < Stride; ++c)
                    out[i + c] = left[c] = static_cast<std::uint8_t>(in[i + c] + ((left[c] + prior[i + c]) >> 1));
            break;
        case paeth:
            for (std::size_t i = 0; i < size; i += Stride)
#pragma GCC unroll 8
                for (unsigned c = 0; c < Stride; ++c) {
                    const std::uint8_t upper = prior[i + c];
                    out[i + c] = left[c] =
                        static_cast<std::uint8_t>(in[i + c] + paeth_predictor(left[c], upper, upper_left[c]));
                    upper_left[c] = upper;
                }
            break;
    }
}

}  // namespace

bool unfilter_row(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                  std::size_t size, unsigned stride) {
    if (filter > paeth) return false;
    if (unfilter_row_vector(filter, in, out, prior, size, stride)) return true;
    const auto type = static_cast<Filter>(filter);
    switch (stride) {
        case 1: unfilter<1>(type, in, out, prior, size); break;
        case 2: unfilter<2>(type, in, out, prior, size); break;
        case 3: unfilter<3>(type, in, out, prior, size); break;
        case 4: unfilter<4>(type, in, out, prior, size); break;
        case 6: unfilter<6>(type, in, out, prior, size); break;
        case 8: unfilter<8>(type, in, out, prior, size); break;
        default: return false;
    }
    return true;
}

}  // namespace artifact_scan::png
