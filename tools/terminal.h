#pragma once

#include <cstdio>

namespace artifact_scan {

// True when the stream is an interactive terminal.
bool is_terminal(std::FILE* stream);

}  // namespace artifact_scan
