#pragma once

// The counting and finding loops, included only by the files that compile
// them, each for its own instruction set (pixel_passes_*.cpp).
//
// Everything here has internal linkage, and the loops call nothing but the
// host's inline inequality: each of those files keeps its own copy, built
// with its own flags. A shared inline function would leave one copy per file
// for the linker to pick from, and it could hand the AVX2 copy to a caller on
// a CPU without AVX2. (A CTest test checks the AVX2 object for such symbols.)
//
// The loops walk the visited pixels in chunks. Each visited pixel is compared
// exactly once, by a branch-free loop the compiler vectorises, which notes
// every result in a word on the stack; only a chunk that holds a difference
// is searched again, and that search reads the notes, not the pixels. So the
// memory is read once, and no pixel is compared twice.

#include <cstddef>
#include <cstdint>

#include "kiv/vec4u8.h"
#include "pixel_compare.h"

namespace kiv::pixel_compare {
namespace {

// Visited pixels per chunk: 1 KiB of notes, which stays in the first-level
// cache next to the pixels streaming through. A note is as wide as a pixel,
// so the vectorised compare stores its lanes as they are, without packing.
constexpr std::size_t chunk_visits = 256;
using Note = std::uint32_t;

// How many indices 0, Stride, 2 × Stride, ... lie below `length`; written so
// that it cannot overflow where size_t is 32 bits wide.
template <std::uint32_t Stride>
std::size_t visit_count(std::uint32_t length) {
    return length / Stride + (length % Stride != 0 ? 1 : 0);
}

std::size_t visits_in_chunk(std::size_t visits, std::size_t begin) {
    return visits - begin < chunk_visits ? visits - begin : chunk_visits;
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
std::uint32_t first_noted(const Note* differs) {
    std::size_t k = 0;
    while (differs[k] == 0) ++k;
    return static_cast<std::uint32_t>(k * Stride);
}

template <std::uint32_t Stride>
CountResult count_in_chunks(const vec4u8* reference, const vec4u8* frame, std::uint32_t length) {
    CountResult result;
    Note differs[chunk_visits];
    const std::size_t visits = visit_count<Stride>(length);
    for (std::size_t begin = 0; begin < visits; begin += chunk_visits) {
        const std::size_t offset = begin * Stride;
        const std::uint32_t found =
            compare_chunk<Stride>(reference + offset, frame + offset, visits_in_chunk(visits, begin), differs);
        if (found != 0 && result.count == 0)
            result.first_index = static_cast<std::uint32_t>(offset) + first_noted<Stride>(differs);
        result.count += found;
    }
    return result;
}

// Compares whole chunks, so the rest of the chunk past the first difference
// is compared as well (as any vectorised compare does); none twice.
template <std::uint32_t Stride>
std::uint32_t find_in_chunks(const vec4u8* reference, const vec4u8* frame, std::uint32_t length) {
    Note differs[chunk_visits];
    const std::size_t visits = visit_count<Stride>(length);
    for (std::size_t begin = 0; begin < visits; begin += chunk_visits) {
        const std::size_t offset = begin * Stride;
        if (compare_chunk<Stride>(reference + offset, frame + offset, visits_in_chunk(visits, begin), differs) != 0)
            return static_cast<std::uint32_t>(offset) + first_noted<Stride>(differs);
    }
    return no_difference;
}

}  // namespace
}  // namespace kiv::pixel_compare
