// SPDX-License-Identifier: MIT
// The vector versions of the left-dependent row filters on x86-64, each
// built for its instruction set, as unfilter_row_vector takes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace artifact_scan::png {

bool unfilter_row_sse2(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                       std::size_t size, unsigned stride);
bool unfilter_row_avx2(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                       std::size_t size, unsigned stride);
bool unfilter_paeth_rows_avx2(const std::uint8_t* const* in, std::uint8_t* const* out, const std::uint8_t* prior,
                              std::size_t size, unsigned stride);

}  // namespace artifact_scan::png
