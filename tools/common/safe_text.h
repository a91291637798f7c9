// SPDX-License-Identifier: MIT
// Names from drivers, hosts and reports are written by someone else: a
// device name can carry an escape sequence for the terminal, a line break
// that forges a log line, or a bidi override that shows text reversed.
#pragma once

#include <string>
#include <string_view>

namespace artifact_scan {

// `text` shown safely on one terminal or log line: control characters
// (C0, DEL, C1, line and paragraph separators) and bidi controls
// (U+202A-202E, U+2066-2069, the marks U+200E, U+200F, U+061C) are written
// as escapes (\x1b, \u202e), and so is every byte that is not UTF-8 (\xe4).
// Other text, any script included, is left as it is.
std::string printable_line(std::string_view text);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD,
// as the JSON outputs write it: for formats that must be UTF-8 throughout.
std::string valid_utf8(std::string_view text);

}  // namespace artifact_scan
