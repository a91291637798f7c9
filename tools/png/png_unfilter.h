// SPDX-License-Identifier: MIT
// Undoing one row's filter: the portable code for every row, with the vector versions taking
// the left-dependent filters of the strides they cover.
#pragma once

#include <cstddef>
#include <cstdint>

namespace artifact_scan::png {

// Undoes one row's filter. `in` is the filtered row, `out` receives the
// reconstructed one and may be `in` itself; `prior` is the reconstructed row
// above (all zeros for a pass's first row). All hold `size` bytes; `stride`
// is the layout's filter stride (1 to 8 bytes). False for a filter type PNG
// does not have.
bool unfilter_row(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                  std::size_t size, unsigned stride);

}  // namespace artifact_scan::png
