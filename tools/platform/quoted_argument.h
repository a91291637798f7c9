// SPDX-License-Identifier: MIT
// Quoting for a Windows command line: Windows hands a program one string,
// which the C runtime (and CommandLineToArgvW) split back into arguments.
#pragma once

#include <string>

namespace artifact_scan {

// One argument quoted so that it is read back exactly as it was: inside
// quotes, backslashes double only where they stand before a quote.
inline std::string quoted_argument(const std::string& argument) {
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + "\"";
}

}  // namespace artifact_scan
