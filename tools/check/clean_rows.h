// SPDX-License-Identifier: MIT
// The clean frame described as what changes from each row to the next, so that a read-back can
// be compared with it exactly while reading only the read-back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/rgba_image.h"
#include "kiv/vec4u8.h"

namespace artifact_scan {

// Pixels of a frame that differ from the clean frame, and the lowest of them.
struct CleanDifferences {
    std::uint64_t count = 0;
    std::int64_t first = -1;  // flat index, -1 when none
};

// A drawn scene changes little from one row to the next: a gradient's
// column, the edges of a shape. The check keeps one row, made the clean
// frame's row by row by writing only those changes into it, and compares
// each row of a frame with it; that row stays in the L1 cache, so the pass
// reads the frame and little else, where comparing with a stored clean
// frame would read two frames from memory. Every pixel is compared, so the
// answer is exact; a frame that changes everywhere (noise) only stores as
// much as the clean frame itself.
class CleanRows {
public:
    explicit CleanRows(const RgbaImage& clean);

    // `frame` holds the clean frame's pixel count, rows laid out alike.
    // Safe to call from several threads at once.
    CleanDifferences differences(const kiv::vec4u8* frame) const;

private:
    // Columns [begin, end) of the row become `colour`, or, when `stored` is
    // set, the pixels from `stored_[first_stored]` on.
    struct Change {
        std::uint32_t begin;
        std::uint32_t end;
        kiv::vec4u8 colour;
        bool stored;
        std::size_t first_stored;
    };
    void describe(const kiv::vec4u8* row, std::uint32_t begin, std::uint32_t end);

    unsigned width_ = 0;
    unsigned height_ = 0;
    std::vector<Change> changes_;
    std::vector<std::size_t> first_change_;  // of each row, and one past the last row's
    std::vector<kiv::vec4u8> stored_;
};

}  // namespace artifact_scan
