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

namespace detail {

// One pixel at a time, in order: the stop test precedes every visited pixel,
// so a stop request is noticed within one comparison. The load is relaxed,
// as the flag publishes nothing; the compiler may neither merge nor hoist it,
// so this loop stays scalar, and a wider instruction set would not help it.
// Its cost is branches (stop, difference, end of loop): unrolling drops the
// end-of-loop test for all but one pixel in eight, and counting visits
// avoids a second test against wrap-around.
template <std::uint32_t Stride>
std::optional<std::uint32_t> find_first_difference_unless_stopped(const vec4u8* reference, const vec4u8* frame,
                                                                  std::uint32_t length,
                                                                  const std::atomic<bool>& stop) {
    // Written so that it cannot overflow where size_t is 32 bits wide.
    const std::size_t visits = length / Stride + (length % Stride != 0 ? 1 : 0);
#pragma GCC unroll 8
    for (std::size_t k = 0; k < visits; ++k) {
        if (stop.load(std::memory_order_relaxed)) return std::nullopt;
        if (reference[k * Stride] != frame[k * Stride]) return static_cast<std::uint32_t>(k * Stride);
    }
    return std::nullopt;
}

}  // namespace detail

// As find_first_difference, but gives up, as if nothing differed, as soon as
// `stop` is raised.
inline std::optional<std::uint32_t> find_first_difference_unless_stopped(const vec4u8* reference,
                                                                         const vec4u8* frame,
                                                                         std::uint32_t length, bool fast_scan,
                                                                         const std::atomic<bool>& stop) {
    return fast_scan ? detail::find_first_difference_unless_stopped<2>(reference, frame, length, stop)
                     : detail::find_first_difference_unless_stopped<1>(reference, frame, length, stop);
}

}  // namespace kiv::pixel_compare
