// SPDX-License-Identifier: MIT
// Stop signals on POSIX systems, through sigaction.

#include <signal.h>
#include <unistd.h>

#include "platform/stop_signals_platform.h"

namespace artifact_scan::platform {

void route_stop_signals(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler != nullptr ? handler : SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a write to a log is never cut short by Ctrl-C.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// sigaction keeps the handler.
void keep_routing(int /*signal_number*/, void (*/*handler*/)(int)) {}

void ignore_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

void end_by_signal(int signal_number) {
    // The signal's own default action, so the parent sees the process ended
    // by that signal.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);
}

}  // namespace artifact_scan::platform
