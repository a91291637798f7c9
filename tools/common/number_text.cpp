// SPDX-License-Identifier: MIT
// Numbers and durations as people type them, parsed strictly.

#include "common/number_text.h"

#include <cstdlib>

namespace artifact_scan {

namespace {

// Turns typed text into numbers, giving an empty result unless the whole text fits the form and
// the range. parse_duration strips a unit and passes the rest to parse_decimal; that and
// parse_whole_number filter characters through all_digits first, so signs, spaces and exponents
// fail before any conversion.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::optional<std::uint64_t> parse_whole_number(const std::string& text, std::uint64_t minimum,
                                                std::uint64_t maximum) {
    if (!all_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text) {
        const auto next = static_cast<std::uint64_t>(digit - '0');
        // Tested before multiplying, so the value cannot wrap. At 1844674407370955161 a further 5
        // still fits 64 bits, while a 6 is refused.
        if (value > (UINT64_MAX - next) / 10) return std::nullopt;
        value = value * 10 + next;
    }
    if (value < minimum || value > maximum) return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(const std::string& text, double minimum, double maximum) {
    // Digits, at most one point, digits on at least one side of it.
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    // A second point stays in this part and fails the digit check: "1.2.3" leaves "2.3". "5." and
    // ".5" pass, "." does not.
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if ((!whole.empty() && !all_digits(whole)) || (!fraction.empty() && !all_digits(fraction))) return std::nullopt;
    // Both checked above, so strtod reads exactly this text.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value >= minimum && value <= maximum)) return std::nullopt;
    return value;
}

std::optional<double> parse_duration(const std::string& text, double minimum_seconds, double maximum_seconds) {
    if (text.empty()) return std::nullopt;
    double unit = 1;
    std::string number = text;
    switch (text.back()) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: unit = 0; break;
    }
    // Zero marks text without a unit letter: "90" keeps both digits and counts seconds, "90s"
    // loses its last character.
    if (unit != 0) number.pop_back();
    else unit = 1;
    // The limit is converted to the unit: with a maximum of 3600 seconds, "2h" is held against 1
    // and refused.
    const auto value = parse_decimal(number, 0, maximum_seconds / unit);
    // Zero is refused even when the minimum is 0.
    if (!value || *value * unit < minimum_seconds || *value <= 0) return std::nullopt;
    return *value * unit;
}

}  // namespace artifact_scan
