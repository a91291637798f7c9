#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kiv/vec4u8.h"

// The pixel pass: free functions over two pixmaps seen as flat arrays of
// pixels. A pixel is an artifact when `reference[i] != frame[i]` by the
// host's inequality. With `fast_scan` only the even indices are visited.
//
// The counting and finding passes walk the visited pixels in chunks. Each
// visited pixel is compared exactly once, by a branch-free loop the compiler
// vectorises, which notes every result in a word on the stack; only a chunk
// that holds a difference is searched again, and that search reads the notes,
// not the pixels. So the memory is read once, and no pixel is compared twice.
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

// Visited pixels per chunk: 1 KiB of notes, which stays in the first-level
// cache next to the pixels streaming through. A note is as wide as a pixel,
// so the vectorised compare stores its lanes as they are, without packing.
inline constexpr std::size_t chunk_visits = 256;
using Note = std::uint32_t;

// How many indices 0, Stride, 2 × Stride, ... lie below `length`; written so
// that it cannot overflow where size_t is 32 bits wide.
template <std::uint32_t Stride>
std::size_t visit_count(std::uint32_t length) {
    return length / Stride + (length % Stride != 0 ? 1 : 0);
}

// Compares the visited pixels 0, Stride, ... of one chunk, notes in
// `differs[k]` whether the k-th differs, and returns how many do.
template <std::uint32_t Stride>
std::uint32_t compare_chunk(const vec4u8* reference, const vec4u8* frame, std::size_t visits, Note* differs) {
    std::uint32_t count = 0;
    for (std::size_t k = 0; k < visits; ++k) {
        const Note differ = reference[k * Stride] != frame[k * Stride] ? 1 : 0;
        differs[k] = differ;
        count += differ;
    }
    return count;
}

// The first noted difference of a chunk known to hold one, as a pixel index
// relative to the chunk.
template <std::uint32_t Stride>
std::uint32_t first_noted(const Note* differs, std::size_t visits) {
    return static_cast<std::uint32_t>((std::find(differs, differs + visits, Note{1}) - differs) * Stride);
}

template <std::uint32_t Stride>
CountResult count_differences(const vec4u8* reference, const vec4u8* frame, std::uint32_t length) {
    CountResult result;
    Note differs[chunk_visits];
    const std::size_t visits = visit_count<Stride>(length);
    for (std::size_t begin = 0; begin < visits; begin += chunk_visits) {
        const std::size_t in_chunk = std::min(chunk_visits, visits - begin);
        const std::size_t offset = begin * Stride;
        const std::uint32_t found = compare_chunk<Stride>(reference + offset, frame + offset, in_chunk, differs);
        if (found != 0 && result.count == 0)
            result.first_index = static_cast<std::uint32_t>(offset) + first_noted<Stride>(differs, in_chunk);
        result.count += found;
    }
    return result;
}

// Compares whole chunks, so the rest of the chunk past the first difference
// is compared as well (as any vectorised compare does); none twice.
template <std::uint32_t Stride>
std::optional<std::uint32_t> find_first_difference(const vec4u8* reference, const vec4u8* frame,
                                                   std::uint32_t length) {
    Note differs[chunk_visits];
    const std::size_t visits = visit_count<Stride>(length);
    for (std::size_t begin = 0; begin < visits; begin += chunk_visits) {
        const std::size_t in_chunk = std::min(chunk_visits, visits - begin);
        const std::size_t offset = begin * Stride;
        if (compare_chunk<Stride>(reference + offset, frame + offset, in_chunk, differs) != 0)
            return static_cast<std::uint32_t>(offset) + first_noted<Stride>(differs, in_chunk);
    }
    return std::nullopt;
}

// One pixel at a time, in order: the stop test precedes every visited pixel,
// so a stop request is noticed within one comparison. The load is relaxed,
// as the flag publishes nothing; the compiler may neither merge nor hoist it,
// so this loop stays scalar. Its cost is branches (stop, difference, end of
// loop): unrolling drops the end-of-loop test for all but one pixel in eight,
// and counting visits avoids a second test against wrap-around.
template <std::uint32_t Stride>
std::optional<std::uint32_t> find_first_difference_unless_stopped(const vec4u8* reference, const vec4u8* frame,
                                                                  std::uint32_t length,
                                                                  const std::atomic<bool>& stop) {
    const std::size_t visits = visit_count<Stride>(length);
#pragma GCC unroll 8
    for (std::size_t k = 0; k < visits; ++k) {
        if (stop.load(std::memory_order_relaxed)) return std::nullopt;
        if (reference[k * Stride] != frame[k * Stride]) return static_cast<std::uint32_t>(k * Stride);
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
