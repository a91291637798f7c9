// SPDX-License-Identifier: MIT
// Stops a console program the way another Windows program does: starts it in
// a process group of its own, waits until a file it writes holds a given
// text (the run has started), sends the console's Ctrl-Break to that group
// (or Ctrl-C to the whole console with --ctrl-c), and ends with the
// program's exit status.
//
//   send_ctrl_break [--ctrl-c] FILE TEXT PROGRAM [ARGUMENT...]
//
// Ctrl-C cannot be sent to one group: a process started in a group of its
// own has it disabled. So --ctrl-c starts the program in this process's
// group and sends the event to the console, and this process ignores it.
//
// Its own exit statuses, apart from the program's:
//   124  the event was sent, but the program did not end within 30 s
//   125  the event could not be sent (the reason on stderr)
//   126  the program could not be started
//   127  the program ended, or FILE did not hold TEXT within 60 s, before
//        the event was sent

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/quoted_argument.h"

namespace {

constexpr int event_not_answered = 124;
constexpr int event_not_sent = 125;
constexpr int not_started = 126;
constexpr int never_ready = 127;

bool file_holds(const char* path, const char* text) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str().find(text) != std::string::npos;
}

std::string last_error() {
    const DWORD code = GetLastError();
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}

// This process's own Ctrl-C, sent to the whole console, is not for it.
BOOL WINAPI ignore_console_event(DWORD) { return TRUE; }

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool ctrl_c = argc > 1 && std::strcmp(argv[1], "--ctrl-c") == 0;
    if (ctrl_c) ++first;
    if (argc - first < 3) {
        std::fputs("usage: send_ctrl_break [--ctrl-c] FILE TEXT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const char* watched = argv[first];
    const char* text = argv[first + 1];
    std::string command_line;
    for (int index = first + 2; index < argc; ++index)
        command_line += (command_line.empty() ? "" : " ") + artifact_scan::quoted_argument(argv[index]);

    // The events go through a console. A process whose output goes to pipes
    // may have none, or (under Wine) one without a window that carries no
    // events: then it takes a console of its own, which the program shares.
    // The program keeps the standard handles this process was given.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (GetConsoleWindow() == nullptr) {
        FreeConsole();
        AllocConsole();
    }
    SetStdHandle(STD_INPUT_HANDLE, startup.hStdInput);
    SetStdHandle(STD_OUTPUT_HANDLE, startup.hStdOutput);
    SetStdHandle(STD_ERROR_HANDLE, startup.hStdError);
    if (ctrl_c) SetConsoleCtrlHandler(ignore_console_event, TRUE);

    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, ctrl_c ? 0 : CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "send_ctrl_break: cannot start %s: %s\n", argv[first + 2], last_error().c_str());
        return not_started;
    }
    CloseHandle(process.hThread);
    const auto exit_status = [&] {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return static_cast<int>(code);
    };

    const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!file_holds(watched, text)) {
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "send_ctrl_break: the program ended with %d before %s held %s\n", exit_status(),
                         watched, text);
            return never_ready;
        }
        if (std::chrono::steady_clock::now() > ready_by) {
            std::fprintf(stderr, "send_ctrl_break: %s did not hold %s within 60 s\n", watched, text);
            TerminateProcess(process.hProcess, never_ready);
            return never_ready;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const DWORD event = ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    const char* const event_name = ctrl_c ? "CTRL_C_EVENT" : "CTRL_BREAK_EVENT";
    const DWORD group = ctrl_c ? 0 : process.dwProcessId;
    if (!GenerateConsoleCtrlEvent(event, group)) {
        std::fprintf(stderr, "send_ctrl_break: GenerateConsoleCtrlEvent(%s, %lu) failed: %s\n", event_name,
                     static_cast<unsigned long>(group), last_error().c_str());
        TerminateProcess(process.hProcess, event_not_sent);
        return event_not_sent;
    }
    std::fprintf(stderr, "send_ctrl_break: sent %s to process group %lu\n", event_name,
                 static_cast<unsigned long>(group));
    if (WaitForSingleObject(process.hProcess, 30'000) != WAIT_OBJECT_0) {
        std::fputs("send_ctrl_break: the program did not end within 30 s of the event\n", stderr);
        TerminateProcess(process.hProcess, event_not_answered);
        return event_not_answered;
    }
    return exit_status();
}
