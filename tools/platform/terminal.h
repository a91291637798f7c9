#pragma once

#include <cstdio>

namespace artifact_scan {

// True when the stream is an interactive terminal.
bool is_terminal(std::FILE* stream);

// The terminal's size in character cells; 0 where it is not known.
struct TerminalSize {
    unsigned rows = 0;
    unsigned columns = 0;
};
TerminalSize terminal_size(std::FILE* stream);

}  // namespace artifact_scan
