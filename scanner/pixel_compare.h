#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include "host/vec4u8.h"

// The pixel pass: free functions over two pixmaps seen as flat arrays of
// pixels. A pixel is an artifact when `reference[i] != frame[i]` by the
// host's inequality. With `fast_scan` only the even indices are visited.
//
// The passes walk the arrays in blocks that stay in the first-level cache:
// each block is counted with a branch-free loop the compiler vectorises, and
// only a block that holds a difference is walked again to find where. So the
// memory is read once, and the inequality is applied once per visited pixel.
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

namespace detail {

// A multiple of both strides; 2 × 4 KiB of pixels per block.
inline constexpr std::uint32_t block_pixels = 1024;

// The visited pixels of [begin, end): begin, begin + stride, ... `begin` is a
// multiple of the stride, so the even indices stay even.
template <std::uint32_t Stride>
std::uint32_t count_block(const vec4u8* reference, const vec4u8* frame, std::uint32_t begin,
                          std::uint32_t end) {
    const std::uint32_t visits = (end - begin + Stride - 1) / Stride;
    const vec4u8* ref = reference + begin;
    const vec4u8* frm = frame + begin;
    std::uint32_t count = 0;
    for (std::uint32_t k = 0; k < visits; ++k) count += ref[k * Stride] != frm[k * Stride] ? 1u : 0u;
    return count;
}

// Only called on a block known to hold a visited difference.
template <std::uint32_t Stride>
std::uint32_t first_in_block(const vec4u8* reference, const vec4u8* frame, std::uint32_t begin) {
    std::uint32_t index = begin;
    while (!(reference[index] != frame[index])) index += Stride;
    return index;
}

inline std::uint32_t block_end(std::uint32_t begin, std::uint32_t length) {
    return length - begin > block_pixels ? begin + block_pixels : length;
}

template <std::uint32_t Stride>
CountResult count_differences(const vec4u8* reference, const vec4u8* frame, std::uint32_t length) {
    CountResult result;
    for (std::uint32_t begin = 0; begin < length;) {
        const std::uint32_t end = block_end(begin, length);
        const std::uint32_t in_block = count_block<Stride>(reference, frame, begin, end);
        if (in_block != 0 && result.count == 0) result.first_index = first_in_block<Stride>(reference, frame, begin);
        result.count += in_block;
        begin = end;
    }
    return result;
}

template <std::uint32_t Stride>
std::optional<std::uint32_t> find_first_difference(const vec4u8* reference, const vec4u8* frame,
                                                   std::uint32_t length) {
    for (std::uint32_t begin = 0; begin < length;) {
        const std::uint32_t end = block_end(begin, length);
        if (count_block<Stride>(reference, frame, begin, end) != 0)
            return first_in_block<Stride>(reference, frame, begin);
        begin = end;
    }
    return std::nullopt;
}

template <std::uint32_t Stride>
std::optional<std::uint32_t> find_first_difference_unless_stopped(const vec4u8* reference, const vec4u8* frame,
                                                                  std::uint32_t length,
                                                                  const std::atomic<bool>& stop) {
    // The stop test comes before every visited pixel so that a stop request
    // is noticed within one comparison; relaxed, as it publishes nothing.
    for (std::uint32_t index = 0; index < length; index += Stride) {
        if (stop.load(std::memory_order_relaxed)) return std::nullopt;
        if (reference[index] != frame[index]) return index;
        if (length - index <= Stride) break;  // the next step would pass the end (or wrap)
    }
    return std::nullopt;
}

}  // namespace detail

// Counts the visited differing pixels of the first `length` pixels and
// remembers the first one.
inline CountResult count_differences(const vec4u8* reference, const vec4u8* frame, std::uint32_t length,
                                     bool fast_scan) {
    return fast_scan ? detail::count_differences<2>(reference, frame, length)
                     : detail::count_differences<1>(reference, frame, length);
}

// The lowest visited index whose pixels differ.
inline std::optional<std::uint32_t> find_first_difference(const vec4u8* reference, const vec4u8* frame,
                                                          std::uint32_t length, bool fast_scan) {
    return fast_scan ? detail::find_first_difference<2>(reference, frame, length)
                     : detail::find_first_difference<1>(reference, frame, length);
}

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
