// SPDX-License-Identifier: MIT
// Where no vector version is built, every row takes the portable code.

#include "png/png_unfilter_vector.h"

namespace artifact_scan::png {

bool unfilter_row_vector(std::uint8_t, const std::uint8_t*, std::uint8_t*, const std::uint8_t*, std::size_t,
                         unsigned) {
    return false;
}

bool unfilter_paeth_rows_vector(const std::uint8_t* const*, std::uint8_t* const*, const std::uint8_t*, std::size_t,
                                unsigned) {
    return false;
}

bool paeth_rows_vector_covers(unsigned) { return false; }

std::span<const UnfilterVersion> runnable_unfilter_versions() { return {}; }

}  // namespace artifact_scan::png
