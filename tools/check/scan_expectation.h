// SPDX-License-Identifier: MIT
// The tool's own answer to what the scanner must find in a frame, worked out from the injected
// pixels alone or from the frame and its reference, so the scanner's counts can be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kiv/vec4u8.h"

namespace artifact_scan {

// What a correct scanner must report for a frame: the differing pixels its
// stride visits and the lowest of them. A fast scan visits only even
// indices, so odd ones are invisible to it.
struct ExpectedScan {
    std::int32_t count = 0;         // differing pixels the scan visits
    std::int64_t first_index = -1;  // lowest of them, -1 when none
};

// For a frame that differs from its reference exactly at `sorted_indices`.
ExpectedScan expected_scan(const std::vector<std::uint32_t>& sorted_indices, bool fast_scan);

// For `frame` against `reference`, both of at least `pixel_count` pixels,
// paired by flat index as the scanner pairs them.
ExpectedScan expected_scan(const kiv::vec4u8* frame, const kiv::vec4u8* reference, std::size_t pixel_count,
                           bool fast_scan);

}  // namespace artifact_scan
