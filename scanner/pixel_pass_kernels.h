// SPDX-License-Identifier: MIT
// The counting and finding loops, included only by the files that compile
// them, each for its own instruction set (pixel_passes_*.cpp).
#pragma once

// Everything here has internal linkage, and the loops call nothing but the
// host's inline inequality and each other: each of those files keeps its own
// copy, built with its own flags. A shared inline function would leave one
// copy per file for the linker to pick from, and it could hand the AVX2 copy
// to a caller on a CPU without AVX2. (A CTest test checks the AVX2 object for such symbols.)
//
// The loops walk the visited pixels in chunks. Each visited pixel is compared
// exactly once, by a branch-free loop the compiler vectorises, which notes
// every result in a word on the stack; only a chunk that holds a difference
// is searched again, and that search reads the notes, not the pixels. So the
// memory is read once, and no pixel is compared twice.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kiv/vec4u8.h"
#include "pixel_compare.h"

namespace kiv::pixel_compare {
namespace {

// Visited pixels per chunk: 1 KiB of 32-bit notes (2 KiB of 64-bit ones),
// which stays in the first-level cache next to the pixels streaming through. A note is as wide as the
// compare's lane, so the vectorised compare stores its lanes as they are,
// without packing.
constexpr std::size_t chunk_visits = 256;

// How many indices 0, Stride, 2 × Stride, ... lie below `length`; written so
// that it cannot overflow where size_t is 32 bits wide.
template <std::uint32_t Stride>
std::size_t visit_count(std::uint32_t length) {
    return length / Stride + (length % Stride != 0 ? 1 : 0);
}

std::size_t visits_in_chunk(std::size_t visits, std::size_t begin) {
    return visits - begin < chunk_visits ? visits - begin : chunk_visits;
}

// Whether the even pixels of the pairs at `reference` and `frame` differ, from
// each pair read as one 64-bit word: the even pixel's half of it is the 32-bit word the
// host's inequality compares. Reading the odd neighbour too is what lets the
// compiler cover a whole chunk with vector loads; read pixel by pixel, it
// must leave the last visits of every chunk to a scalar tail (it may not
// read the last visit's neighbour), and that tail halved the fast stride's
// speed on frames streamed from memory.
template <typename Note>
Note even_pixel_differs(const vec4u8* reference, const vec4u8* frame) {
    std::uint64_t mine;
    std::uint64_t theirs;
    std::memcpy(&mine, reference, sizeof mine);
    std::memcpy(&theirs, frame, sizeof theirs);
    const std::uint64_t both = mine ^ theirs;
    constexpr bool even_is_low = std::endian::native == std::endian::little;
    // Where a note is a pixel wide the half is narrowed to 32 bits, so the
    // compare works on 32-bit lanes (SSE2 has no 64-bit one); where it is a
    // pair wide the half is masked in place.
    if constexpr (sizeof(Note) == sizeof(std::uint32_t))
        return static_cast<std::uint32_t>(even_is_low ? both : both >> 32) != 0 ? 1 : 0;
    else
        return (even_is_low ? both & 0xffffffffu : both >> 32) != 0 ? 1 : 0;
}

// Compares the visited pixels 0, Stride, ... of one chunk, notes in
// `differs[k]` whether the k-th differs, and returns how many do. With
// Stride 2 every visit but the chunk's last may read its odd neighbour
// (`last_pair_whole` says whether the last may too).
template <std::uint32_t Stride, typename Note>
std::uint32_t compare_chunk(const vec4u8* reference, const vec4u8* frame, std::size_t visits, bool last_pair_whole,
                            Note* differs) {
    Note count = 0;
    if constexpr (Stride == 1) {
        for (std::size_t k = 0; k < visits; ++k) {
            const Note differ = reference[k] != frame[k] ? 1 : 0;
            differs[k] = differ;
            count += differ;
        }
    } else {
        static_assert(Stride == 2, "the fast stride visits every other pixel");
        const std::size_t pairs = last_pair_whole ? visits : visits - 1;
        for (std::size_t k = 0; k < pairs; ++k) {
            const Note differ = even_pixel_differs<Note>(reference + 2 * k, frame + 2 * k);
            differs[k] = differ;
            count += differ;
        }
        if (pairs < visits) {
            const Note differ = reference[2 * pairs] != frame[2 * pairs] ? 1 : 0;
            differs[pairs] = differ;
            count += differ;
        }
    }
    return static_cast<std::uint32_t>(count);
}

// The first noted difference of a chunk known to hold one, as a pixel index
// relative to the chunk.
template <std::uint32_t Stride, typename Note>
std::uint32_t first_noted(const Note* differs) {
    std::size_t k = 0;
    while (differs[k] == 0) ++k;
    return static_cast<std::uint32_t>(k * Stride);
}

// Whether the last visit of the chunk starting at visit `begin` has its odd
// neighbour below `length` (always, except at the very end of an odd length).
template <std::uint32_t Stride>
bool last_has_neighbour(std::uint32_t length, std::size_t begin, std::size_t visits_here) {
    return (begin + visits_here - 1) * Stride + 1 < length;
}

// Note is the lane each version's compare works in: 32 bits for the full
// stride; for the fast stride 32 bits where 64-bit compares are missing
// (SSE2), 64 where they are cheap (AVX2), which spares the shuffles that
// narrow each pair to its even pixel.
template <std::uint32_t Stride, typename Note = std::uint32_t>
CountResult count_in_chunks(const vec4u8* reference, const vec4u8* frame, std::uint32_t length) {
    CountResult result;
    Note differs[chunk_visits];
    const std::size_t visits = visit_count<Stride>(length);
    for (std::size_t begin = 0; begin < visits; begin += chunk_visits) {
        const std::size_t offset = begin * Stride;
        const std::size_t here = visits_in_chunk(visits, begin);
        const std::uint32_t found = compare_chunk<Stride>(reference + offset, frame + offset, here,
                                                          last_has_neighbour<Stride>(length, begin, here), differs);
        if (found != 0 && result.count == 0)
            result.first_index = static_cast<std::uint32_t>(offset) + first_noted<Stride>(differs);
        result.count += found;
    }
    return result;
}

// Compares whole chunks, so the rest of the chunk past the first difference
// is compared as well (as any vectorised compare does); none twice.
template <std::uint32_t Stride, typename Note = std::uint32_t>
std::uint32_t find_in_chunks(const vec4u8* reference, const vec4u8* frame, std::uint32_t length) {
    Note differs[chunk_visits];
    const std::size_t visits = visit_count<Stride>(length);
    for (std::size_t begin = 0; begin < visits; begin += chunk_visits) {
        const std::size_t offset = begin * Stride;
        const std::size_t here = visits_in_chunk(visits, begin);
        if (compare_chunk<Stride>(reference + offset, frame + offset, here,
                                  last_has_neighbour<Stride>(length, begin, here), differs) != 0)
            return static_cast<std::uint32_t>(offset) + first_noted<Stride>(differs);
    }
    return no_difference;
}

}  // namespace
}  // namespace kiv::pixel_compare
