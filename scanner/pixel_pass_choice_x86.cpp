// SPDX-License-Identifier: MIT
// The choice on x86 (32- and 64-bit): AVX2 where the CPU has it and the OS
// keeps its registers.
#include <cpuid.h>

#include <array>
#include <cstdint>

#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

namespace {

// The CPU must have AVX2, and the OS must save the 256-bit registers on a
// thread switch: an OS that does not (XCR0 without the SSE and AVX state
// bits, or no XSAVE at all) would corrupt them or fault on the first AVX
// instruction. Asked directly rather than trusted to a runtime library.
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

struct Runnable {
    std::array<PixelPassVersion, 2> versions;
    std::size_t count;
};

const Runnable& runnable() {
    static const Runnable found = runs_avx2() ? Runnable{{baseline_passes, avx2_passes}, 2}
                                              : Runnable{{baseline_passes, {}}, 1};
    return found;
}

}  // namespace

std::span<const PixelPassVersion> runnable_versions() {
    return {runnable().versions.data(), runnable().count};
}

const PixelPassVersion& chosen_version() {
    static const PixelPassVersion& chosen = runnable_versions().back();
    return chosen;
}

}  // namespace kiv::pixel_compare
