// SPDX-License-Identifier: MIT
// Building the row-to-row changes of a clean frame, and the one pass that compares a frame with
// the rows they make.

#include "check/clean_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace artifact_scan {

namespace {

// Differences closer than this are one change: each change costs a loop's
// start and end, a few pixels' worth.
constexpr std::uint32_t joined_gap = 8;
// A run of one colour shorter than this is stored with its neighbours
// rather than filled on its own.
constexpr std::uint32_t shortest_fill = 8;

// Branch-free, so that GCC vectorises it.
std::uint32_t count_unlike(const kiv::vec4u8* pixels, const std::uint32_t* wanted, std::size_t count) {
    std::uint32_t differing = 0;
    for (std::size_t index = 0; index < count; ++index) {
        std::uint32_t word;
        std::memcpy(&word, pixels + index, sizeof word);
        differing += word != wanted[index] ? 1u : 0u;
    }
    return differing;
}

bool same_word(kiv::vec4u8 pixel, std::uint32_t wanted) {
    std::uint32_t word;
    std::memcpy(&word, &pixel, sizeof word);
    return word == wanted;
}

// std::fill of the struct stays scalar; stores of its word vectorise.
void fill(std::uint32_t* words, std::size_t count, kiv::vec4u8 colour) {
    std::uint32_t word;
    std::memcpy(&word, &colour, sizeof word);
    for (std::size_t index = 0; index < count; ++index) words[index] = word;
}

}  // namespace

void CleanRows::describe(const kiv::vec4u8* row, std::uint32_t begin, std::uint32_t end) {
    std::uint32_t column = begin;
    while (column < end) {
        std::uint32_t run_end = column + 1;
        while (run_end < end && row[run_end] == row[column]) ++run_end;
        if (run_end - column >= shortest_fill || (column == begin && run_end == end)) {
            changes_.push_back({column, run_end, row[column], false, 0});
            column = run_end;
            continue;
        }
        // Store pixels up to the next run long enough to be filled.
        const std::uint32_t stored_begin = column;
        while (column < end) {
            run_end = column + 1;
            while (run_end < end && row[run_end] == row[column]) ++run_end;
            if (run_end - column >= shortest_fill) break;
            column = run_end;
        }
        changes_.push_back({stored_begin, column, {}, true, stored_.size()});
        stored_.insert(stored_.end(), row + stored_begin, row + column);
    }
}

CleanRows::CleanRows(const RgbaImage& clean) : width_(clean.width), height_(clean.height) {
    first_change_.reserve(std::size_t{height_} + 1);
    for (unsigned y = 0; y < height_; ++y) {
        first_change_.push_back(changes_.size());
        const kiv::vec4u8* row = clean.pixels.data() + std::size_t{y} * width_;
        if (y == 0) {
            describe(row, 0, width_);
            continue;
        }
        const kiv::vec4u8* above = row - width_;
        std::uint32_t column = 0;
        while (column < width_) {
            if (row[column] == above[column]) {
                ++column;
                continue;
            }
            // A stretch of differences, gaps of fewer than joined_gap equal
            // pixels included (the bound moves on with every difference).
            const std::uint32_t begin = column;
            std::uint32_t end = column + 1;
            for (std::uint32_t next = end; next < width_ && next < end + joined_gap; ++next)
                if (row[next] != above[next]) end = next + 1;
            describe(row, begin, end);
            column = end;
        }
    }
    first_change_.push_back(changes_.size());
}

CleanDifferences CleanRows::differences(const kiv::vec4u8* frame) const {
    CleanDifferences found;
    // The row as words, as both loops over it want them.
    std::vector<std::uint32_t> model(width_);
    for (std::size_t y = 0; y < height_; ++y) {
        for (std::size_t index = first_change_[y]; index < first_change_[y + 1]; ++index) {
            const Change& change = changes_[index];
            if (change.stored) {
                std::memcpy(model.data() + change.begin, stored_.data() + change.first_stored,
                            (change.end - change.begin) * sizeof(kiv::vec4u8));
            } else {
                fill(model.data() + change.begin, change.end - change.begin, change.colour);
            }
        }
        const kiv::vec4u8* pixels = frame + y * width_;
        // memcmp first: the C library's is the widest compare the CPU has,
        // and a row of a sound frame is equal; only a row that is not is counted.
        if (std::memcmp(pixels, model.data(), std::size_t{width_} * sizeof(kiv::vec4u8)) == 0) continue;
        const std::uint32_t differing = count_unlike(pixels, model.data(), width_);
        if (differing > 0 && found.first < 0)
            for (std::size_t column = 0;; ++column)
                if (!same_word(pixels[column], model[column])) {
                    found.first = static_cast<std::int64_t>(y * width_ + column);
                    break;
                }
        found.count += differing;
    }
    return found;
}

}  // namespace artifact_scan
