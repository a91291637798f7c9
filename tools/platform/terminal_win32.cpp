// SPDX-License-Identifier: MIT
// Terminals: whether a stream is an interactive one, on Windows.

#include <io.h>

#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/terminal.h"

namespace artifact_scan {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// The console sets no TERM; one is there only when a POSIX-like shell said so.
bool redraws_in_place(std::FILE* stream) {
    const char* term = std::getenv("TERM");
    return is_terminal(stream) && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

TerminalSize terminal_size(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(console, &info)) return {};
    return {static_cast<unsigned>(info.srWindow.Bottom - info.srWindow.Top + 1),
            static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1)};
}

}  // namespace artifact_scan
