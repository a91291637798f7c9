// SPDX-License-Identifier: MIT
// What a correct scanner must report for a frame, by its stride.

#include "check/scan_expectation.h"

#include <algorithm>

namespace artifact_scan {

ExpectedScan expected_scan(const std::vector<std::uint32_t>& sorted_indices, bool fast_scan) {
    ExpectedScan expected;
    for (const std::uint32_t index : sorted_indices) {
        if (fast_scan && index % 2 != 0) continue;
        if (expected.count == 0) expected.first_index = index;
        ++expected.count;
    }
    return expected;
}

namespace {

// Counts a block of visited pixels without a branch, so the compiler
// vectorises it; only a block with a difference is searched for its first.
template <std::size_t step>
ExpectedScan count_differences(const kiv::vec4u8* frame, const kiv::vec4u8* reference, std::size_t pixel_count) {
    constexpr std::size_t block = 4096;
    ExpectedScan expected;
    std::int64_t total = 0;
    for (std::size_t start = 0; start < pixel_count; start += block) {
        const std::size_t end = std::min(pixel_count, start + block);
        std::int64_t differing = 0;
        for (std::size_t index = start; index < end; index += step) differing += reference[index] != frame[index] ? 1 : 0;
        if (differing > 0 && expected.first_index < 0)
            for (std::size_t index = start;; index += step)
                if (reference[index] != frame[index]) {
                    expected.first_index = static_cast<std::int64_t>(index);
                    break;
                }
        total += differing;
    }
    expected.count = static_cast<std::int32_t>(total);
    return expected;
}

}  // namespace

ExpectedScan expected_scan(const kiv::vec4u8* frame, const kiv::vec4u8* reference, std::size_t pixel_count,
                           bool fast_scan) {
    return fast_scan ? count_differences<2>(frame, reference, pixel_count)
                     : count_differences<1>(frame, reference, pixel_count);
}

}  // namespace artifact_scan
