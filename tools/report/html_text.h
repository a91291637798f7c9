// SPDX-License-Identifier: MIT
// Text made safe for an HTML page, and base64 for the pictures it embeds.
#pragma once

#include <string>
#include <string_view>

namespace artifact_scan {

// Text made safe for HTML element content and quoted attribute values, on
// one line: control characters, bidi controls and bytes that are not UTF-8
// shown escaped (see printable_line).
std::string html_escape(std::string_view text);

// Standard base64 (RFC 4648, with padding), for data: URIs.
std::string base64(std::string_view bytes);

}  // namespace artifact_scan
