// SPDX-License-Identifier: MIT
// The tool's printf into a std::string, for messages built from numbers and names.
#pragma once

#include <string>

#include "kiv/printf_format.h"

namespace artifact_scan {

// printf into a string as long as the text needs; the compiler checks the
// pattern against the arguments.
std::string format(const char* pattern, ...) KIV_PRINTF_FORMAT(1, 2);

}  // namespace artifact_scan
