// Terminals: whether a stream is an interactive one, on Windows.

#include <io.h>
#include <windows.h>

#include "platform/terminal.h"

namespace artifact_scan {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

TerminalSize terminal_size(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(console, &info)) return {};
    return {static_cast<unsigned>(info.srWindow.Bottom - info.srWindow.Top + 1),
            static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1)};
}

}  // namespace artifact_scan
