// SPDX-License-Identifier: MIT
// printf-style text of any length, through the host library's formatter.

#include "common/text_format.h"

#include <cstdarg>

#include "kiv/log_mgr.h"

namespace artifact_scan {

std::string format(const char* pattern, ...) {
    std::va_list arguments;
    va_start(arguments, pattern);
    std::string text = kiv::vformat(pattern, arguments);
    va_end(arguments);
    return text;
}

}  // namespace artifact_scan
