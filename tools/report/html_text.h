#pragma once

#include <string>
#include <string_view>

namespace artifact_scan {

// Text made safe for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);

// Standard base64 (RFC 4648, with padding), for data: URIs.
std::string base64(std::string_view bytes);

}  // namespace artifact_scan
