// SPDX-License-Identifier: MIT
// Text from others made safe for a terminal, a log line or a UTF-8 format.

#include "common/safe_text.h"

#include <cstdint>
#include <cstdio>

namespace artifact_scan {

namespace {

// The code point that starts `text` at `at` and its length in bytes; a
// length of 0 for a byte that starts no valid UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included).
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    // char may be signed, so each byte is cast to unsigned before it is compared or shifted; a
    // negative value would pass the ASCII test below.
    const auto byte = [&](std::size_t index) { return static_cast<std::uint8_t>(text[index]); };
    const std::uint8_t lead = byte(at);
    // Stays 0 until the whole sequence has passed, so each early return reports failure. The value
    // returned with it is 0 too, the same as for a NUL byte, so callers must look at the length
    // first.
    length = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    std::size_t size = 0;
    std::uint32_t point = 0;
    std::uint32_t least = 0;
    // The lead byte gives the size, the first payload bits and the least code point that needs
    // that size. 0xc3 0xa9 starts with point 3 and ends as 3 << 6 | 0x29 = 0xe9; 0xc0 0x80 ends as
    // 0, below 0x80, and is refused as overlong.
    if ((lead & 0xe0) == 0xc0) size = 2, point = lead & 0x1fu, least = 0x80;
    else if ((lead & 0xf0) == 0xe0) size = 3, point = lead & 0x0fu, least = 0x800;
    else if ((lead & 0xf8) == 0xf0) size = 4, point = lead & 0x07u, least = 0x10000;
    else return 0;
    // Must come before the loop, which would otherwise read past the end of a text cut off inside
    // a sequence.
    if (at + size > text.size()) return 0;
    for (std::size_t index = 1; index < size; ++index) {
        if ((byte(at + index) & 0xc0) != 0x80) return 0;
        point = point << 6 | (byte(at + index) & 0x3fu);
    }
    if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return 0;
    length = size;
    return point;
}

bool is_control(std::uint32_t point) {
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x2028 || point == 0x2029;
}

bool is_bidi_control(std::uint32_t point) {
    return (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069) || point == 0x200e ||
           point == 0x200f || point == 0x061c;
}

}  // namespace

std::string printable_line(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const std::uint32_t point = decode(text, at, length);
        char escape[12];
        if (length == 0 || point < 0x80) {
            const auto byte = static_cast<unsigned>(static_cast<std::uint8_t>(text[at]));
            // An invalid byte is escaped alone and the scan moves on by one, so a valid character
            // right behind it is still found.
            if (length == 0 || is_control(point)) {
                std::snprintf(escape, sizeof escape, "\\x%02x", byte);
                shown += escape;
            } else {
                shown += text[at];
            }
            ++at;
            continue;
        }
        if (is_control(point) || is_bidi_control(point)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
            shown += escape;
        } else {
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    return shown;
}

std::string valid_utf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        decode(text, at, length);
        if (length == 0) {
            // U+FFFD in UTF-8, one for each bad byte: a three-byte sequence cut off after two
            // bytes gives two of them.
            valid += "\xef\xbf\xbd";
            ++at;
        } else {
            valid.append(text.substr(at, length));
            at += length;
        }
    }
    return valid;
}

}  // namespace artifact_scan
