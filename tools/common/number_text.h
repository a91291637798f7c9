// SPDX-License-Identifier: MIT
// Numbers as people type them on a command line. Each parser takes the whole
// text or nothing: no sign where none belongs, no exponent, no "nan" or
// "inf", no trailing characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace artifact_scan {

// Decimal digits only, within [minimum, maximum].
std::optional<std::uint64_t> parse_whole_number(const std::string& text, std::uint64_t minimum,
                                                std::uint64_t maximum);

// A plain decimal such as 0, 0.25 or 1, within [minimum, maximum].
std::optional<double> parse_decimal(const std::string& text, double minimum, double maximum);

// A length of time in seconds: a plain decimal with an optional unit,
// s, m, h or d ("90", "90s", "1.5m", "2h", "1d"); above 0 and at most
// `maximum_seconds`, and at least `minimum_seconds`.
std::optional<double> parse_duration(const std::string& text, double minimum_seconds, double maximum_seconds);

}  // namespace artifact_scan
