// SPDX-License-Identifier: MIT
// Stop requests on Windows, through the console's control handler: Ctrl-C
// asks as SIGINT does; Ctrl-Break, the console window closing, logging off
// and shutting down ask as SIGTERM does. Ctrl-Break is also how another
// program asks a console program to end: GenerateConsoleCtrlEvent on the
// process group the run was started in (CREATE_NEW_PROCESS_GROUP).

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/stop_signals.h"
#include "platform/stop_signals_platform.h"

namespace artifact_scan::platform {

namespace {

// What the console events are routed to: a handler, SIG_IGN or SIG_DFL.
// Written by the main thread, read by the thread the system starts for
// each event.
std::atomic<void (*)(int)> routed{SIG_DFL};

int signal_of(DWORD event) { return event == CTRL_C_EVENT ? SIGINT : SIGTERM; }

BOOL WINAPI on_console_event(DWORD event) {
    const auto handler = routed.load();
    if (handler == SIG_DFL) return FALSE;  // the next handler: the default one ends the process
    if (handler != SIG_IGN) handler(signal_of(event));
    // For these three the system ends the process once the handler returns
    // (a few seconds later in any case): give the run that time to write
    // its outputs and exit by itself.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4500);
    return TRUE;
}

}  // namespace

void route_stop_signals(void (*handler)(int)) {
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
    routed.store(handler != nullptr ? handler : SIG_DFL);
    // SIGTERM only comes from raise() here, which the C runtime delivers.
    std::signal(SIGTERM, handler != nullptr ? handler : SIG_DFL);
}

// The C runtime resets a signal() handler once it has run; the console
// handler stays.
void keep_routing(int signal_number, void (*handler)(int)) {
    if (signal_number == SIGTERM) std::signal(SIGTERM, handler);
}

// SIGINT and SIGTERM are the only ones a run is asked by.
const char* signal_name(int) { return nullptr; }

// A closed pipe fails the write; there is no signal.
void ignore_broken_pipes() {}

void end_by_signal(int signal_number) { std::_Exit(128 + signal_number); }

}  // namespace artifact_scan::platform

namespace artifact_scan {

// Nothing stops a Windows process from outside the way SIGSTOP does.
void follow_job_control() {}
void release_job_control() {}
bool was_continued() { return false; }

}  // namespace artifact_scan
