// SPDX-License-Identifier: MIT
// What the progress display needs to know of its stream: whether it is a terminal, whether
// that redraws lines in place, and its size.
#pragma once

#include <cstdio>

namespace artifact_scan {

// True when the stream is an interactive terminal.
bool is_terminal(std::FILE* stream);
// True when it is one that takes cursor movement, so lines can be redrawn in
// place: not a terminal that says it is dumb (TERM=dumb, or no TERM at all
// where every terminal sets one).
bool redraws_in_place(std::FILE* stream);

// The terminal's size in character cells; 0 where it is not known.
struct TerminalSize {
    unsigned rows = 0;
    unsigned columns = 0;
};
TerminalSize terminal_size(std::FILE* stream);

}  // namespace artifact_scan
