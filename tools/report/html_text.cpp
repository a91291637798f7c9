// SPDX-License-Identifier: MIT
// Text made safe for HTML.

#include "report/html_text.h"

#include "common/safe_text.h"

namespace artifact_scan {

// Makes a single pass over what printable_line returns, so the ampersand of an entity just added
// is not escaped again. Escaping text twice would do that.
std::string html_escape(std::string_view text) {
    // Control characters and bidi overrides from names in a report are
    // shown as escapes, as on a terminal, never obeyed by the browser.
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : printable_line(text)) {
        switch (character) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += character;
        }
    }
    return escaped;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        // The cast to unsigned char comes first: a signed char above 127 would extend its sign
        // over the other bytes of the group.
        const auto group = static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 16 |
                           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2]));
        // Takes six bits at a time from the top: the bytes of "Man" give 19, 22, 5 and 46, which
        // is "TWFu".
        for (int shift = 18; shift >= 0; shift -= 6) encoded += alphabet[(group >> shift) & 63];
    }
    // One or two bytes remain. Zero bits fill the group and = stands for each missing byte: "M"
    // gives "TQ==", "Ma" gives "TWE=".
    if (const std::size_t left = bytes.size() - at; left > 0) {
        unsigned group = static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 16;
        if (left == 2) group |= static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        encoded += alphabet[(group >> 18) & 63];
        encoded += alphabet[(group >> 12) & 63];
        encoded += left == 2 ? alphabet[(group >> 6) & 63] : '=';
        encoded += '=';
    }
    return encoded;
}

}  // namespace artifact_scan
