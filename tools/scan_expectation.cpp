/*
 * Works out on the CPU what a scan should find, the number of differing pixels and the flat index
 * of the first, either from a list of indices or by comparing two frames, and turns a flat index
 * into column and row.
 */
#include "scan_expectation.h"

namespace artifact_scan {

ExpectedScan expected_scan(const std::vector<std::uint32_t>& sorted_indices, bool fast_scan) {
    ExpectedScan expected;
    for (const std::uint32_t index : sorted_indices) {
        // A fast scan looks at even indices only: 3, 4, 8 gives a count of 2 and a first index of
        // 4.
        if (fast_scan && index % 2 != 0) continue;
        if (expected.count == 0) expected.first_index = index;
        ++expected.count;
    }
    return expected;
}

ExpectedScan expected_scan(const kiv::vec4u8* frame, const kiv::vec4u8* reference, std::size_t pixel_count,
                           bool fast_scan) {
    ExpectedScan expected;
    const std::size_t step = fast_scan ? 2 : 1;
    for (std::size_t index = 0; index < pixel_count; index += step) {
        if (reference[index] == frame[index]) continue;
        if (expected.count == 0) expected.first_index = static_cast<std::int64_t>(index);
        ++expected.count;
    }
    return expected;
}

PixelPosition position_of(std::int64_t index, unsigned width) {
    if (index < 0 || width == 0) return {};
    // Index 1930 at width 1920 is column 10 of row 1.
    return {static_cast<int>(index % width), static_cast<int>(index / width)};
}

}  // namespace artifact_scan
