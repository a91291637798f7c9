// SPDX-License-Identifier: MIT
// Terminals: whether a stream is an interactive one, on POSIX systems.

#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/terminal.h"

namespace artifact_scan {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool redraws_in_place(std::FILE* stream) {
    const char* term = std::getenv("TERM");
    return is_terminal(stream) && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

TerminalSize terminal_size(std::FILE* stream) {
    winsize size = {};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
}

}  // namespace artifact_scan
