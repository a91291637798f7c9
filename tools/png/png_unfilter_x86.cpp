// SPDX-License-Identifier: MIT
// The choice of vector version on x86-64: AVX2 where the CPU has it and the
// OS keeps its registers, else SSE2.

#include <cstdint>

#include "kiv/x86_cpu.h"
#include "png/png_unfilter_vector.h"
#include "png/png_unfilter_versions.h"

namespace artifact_scan::png {

namespace {

constexpr UnfilterVersion versions[] = {{"sse2", unfilter_row_sse2}, {"avx2", unfilter_row_avx2}};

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

}  // namespace artifact_scan::png
