// SPDX-License-Identifier: MIT
// The choice on x86 (32- and 64-bit): AVX2 where the CPU has it and the OS
// keeps its registers.

#include <array>
#include <cstdint>

#include "kiv/x86_cpu.h"
#include "pixel_pass_versions.h"

namespace kiv::pixel_compare {

namespace {

struct Runnable {
    std::array<PixelPassVersion, 2> versions;
    std::size_t count;
};

const Runnable& runnable() {
    static const Runnable found = x86::runs_avx2() ? Runnable{{baseline_passes, avx2_passes}, 2}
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
