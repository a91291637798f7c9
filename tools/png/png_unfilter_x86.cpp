// SPDX-License-Identifier: MIT
// The choice of vector version on x86-64: AVX2 where the CPU has it and the
// OS keeps its registers, else SSE2.

#include <cstdint>

#include "kiv/x86_cpu.h"
#include "png/png_unfilter_vector.h"
#include "png/png_unfilter_versions.h"

namespace artifact_scan::png {

namespace {

// SSE2's registers hold two rows' pixels in 16-bit lanes, which measured
// too little faster than one row to be worth a second kernel.
constexpr UnfilterVersion versions[] = {{"sse2", unfilter_row_sse2, nullptr},
                                        {"avx2", unfilter_row_avx2, unfilter_paeth_rows_avx2}};

}  // namespace

std::span<const UnfilterVersion> runnable_unfilter_versions() {
    static const std::size_t count = kiv::x86::runs_avx2() ? 2 : 1;
    return {versions, count};
}

bool unfilter_row_vector(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                         std::size_t size, unsigned stride) {
    static const auto chosen = runnable_unfilter_versions().back().unfilter_row;
    return chosen(filter, in, out, prior, size, stride);
}

bool paeth_rows_vector_covers(unsigned stride) {
    static const bool has_rows = runnable_unfilter_versions().back().unfilter_paeth_rows != nullptr;
    return has_rows && (stride == 3 || stride == 4);
}

bool unfilter_paeth_rows_vector(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prior,
                                std::size_t size, unsigned stride) {
    static const auto chosen = runnable_unfilter_versions().back().unfilter_paeth_rows;
    return chosen != nullptr && chosen(in, out, prior, size, stride);
}

}  // namespace artifact_scan::png
