// SPDX-License-Identifier: MIT
// What an x86 CPU and its operating system let a program run, asked of the CPU directly rather
// than trusted to a runtime library. For the x86 files of code that chooses a vector version at
// run time; include it only where the target is x86 (32- or 64-bit).
#pragma once

#include <cpuid.h>

#include <cstdint>

namespace kiv::x86 {

// The CPU must have AVX2, and the OS must save the 256-bit registers on a
// thread switch: an OS that does not (XCR0 without the SSE and AVX state
// bits, or no XSAVE at all) would corrupt them or fault on the first AVX
// instruction.
inline bool runs_avx2() {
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

}  // namespace kiv::x86
