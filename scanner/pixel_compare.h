// SPDX-License-Identifier: MIT
// The pixel pass as free functions over two pixmaps: count the differing
// pixels, find the first, and the versions of the loops the CPU can run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kiv/vec4u8.h"

// The pixel pass: free functions over two pixmaps seen as flat arrays of
// pixels. A pixel is an artifact when `reference[i] != frame[i]` by the
// host's inequality. With `fast_scan` only the even indices are visited.
//
// The counting and finding passes are compiled more than once, each time for
// another instruction set (the build's baseline, and AVX2 on x86); the
// fastest version the CPU can run is chosen once, on first use. All versions
// are the same loops and give the same results (pixel_pass_kernels.h).
namespace kiv::pixel_compare {

// Pixels compared: the smaller of the two pixel counts (unsigned products,
// as the textures report them).
inline std::uint32_t scan_length(std::uint32_t reference_width, std::uint32_t reference_height,
                                 std::uint32_t frame_width, std::uint32_t frame_height) {
    return std::min(reference_width * reference_height, frame_width * frame_height);
}

struct Position {
    std::int32_t x = -1;
    std::int32_t y = -1;
};

// Column and row of a flat index in rows of `width` pixels; no position for
// a width of 0, which holds no pixel.
inline Position pixel_position(std::uint32_t index, std::uint32_t width) {
    if (width == 0) return {};
    return {static_cast<std::int32_t>(index % width), static_cast<std::int32_t>(index / width)};
}

struct CountResult {
    std::uint32_t count = 0;
    std::uint32_t first_index = 0;  // meaningful when count > 0
};

// What find_first_difference of a version returns when no visited pixel
// differs. Never an index: indices lie below a 32-bit length.
inline constexpr std::uint32_t no_difference = UINT32_MAX;

// One compiled version of the counting and finding passes.
struct PixelPassVersion {
    const char* name;  // "baseline", "avx2"
    CountResult (*count_differences)(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                     bool fast_scan);
    std::uint32_t (*find_first_difference)(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                           bool fast_scan);
};

// The versions this CPU can run, the baseline first and the fastest last.
std::span<const PixelPassVersion> runnable_versions();

// The version the passes below use: the fastest runnable one.
const PixelPassVersion& chosen_version();

// Counts the visited differing pixels of the first `length` pixels and
// remembers the first one.
inline CountResult count_differences(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                     bool fast_scan) {
    return chosen_version().count_differences(reference, frame, length, fast_scan);
}

// The lowest visited index whose pixels differ.
inline std::optional<std::uint32_t> find_first_difference(const vec4u8* reference, const vec4u8* frame,
                                                          std::uint32_t length, bool fast_scan) {
    const std::uint32_t first = chosen_version().find_first_difference(reference, frame, length, fast_scan);
    if (first == no_difference) return std::nullopt;
    return first;
}

// Pixels the worker's pass compares between two looks at its stop flag: a
// stop is noticed within one block, about a microsecond, and the blocks run
// at the speed of the chosen version's finding pass. Even, so the fast
// stride's visits stay on even indices from block to block.
inline constexpr std::uint32_t worker_block_pixels = 8192;

// As find_first_difference, but gives up, as if nothing differed, as soon as
// `stop` is raised: the stop test precedes every block. The load is relaxed,
// as the flag publishes nothing.
inline std::optional<std::uint32_t> find_first_difference_unless_stopped(const vec4u8* reference,
                                                                         const vec4u8* frame,
                                                                         std::uint32_t length, bool fast_scan,
                                                                         const std::atomic<bool>& stop) {
    const PixelPassVersion& version = chosen_version();
    for (std::uint32_t begin = 0; begin < length;) {
        if (stop.load(std::memory_order_relaxed)) return std::nullopt;
        const std::uint32_t here = std::min(worker_block_pixels, length - begin);
        const std::uint32_t first = version.find_first_difference(reference + begin, frame + begin, here, fast_scan);
        if (first != no_difference) return begin + first;
        begin += here;
    }
    return std::nullopt;
}

}  // namespace kiv::pixel_compare
