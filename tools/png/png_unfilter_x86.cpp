// SPDX-License-Identifier: MIT
// The choice of vector version on x86-64: AVX2 where the CPU has it and the
// OS keeps its registers, else SSE2.

#include <cpuid.h>

#include <cstdint>

#include "png/png_unfilter_vector.h"
#include "png/png_unfilter_versions.h"

namespace artifact_scan::png {

namespace {

// The CPU must have AVX2, and the OS must save the 256-bit registers on a
// thread switch (XCR0's SSE and AVX state bits): asked directly.
bool runs_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    std::uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    constexpr std::uint32_t sse_and_avx_state = 0x6;
    if ((xcr0_low & sse_and_avx_state) != sse_and_avx_state) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ebx & bit_AVX2) != 0;
}

constexpr UnfilterVersion versions[] = {{"sse2", unfilter_row_sse2}, {"avx2", unfilter_row_avx2}};

}  // namespace

std::span<const UnfilterVersion> runnable_unfilter_versions() {
    static const std::size_t count = runs_avx2() ? 2 : 1;
    return {versions, count};
}

bool unfilter_row_vector(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                         std::size_t size, unsigned stride) {
    static const auto chosen = runnable_unfilter_versions().back().unfilter_row;
    return chosen(filter, in, out, prior, size, stride);
}

}  // namespace artifact_scan::png
