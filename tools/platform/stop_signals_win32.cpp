// SPDX-License-Identifier: MIT
// Stop signals on Windows, through the C runtime's signal().

#include <csignal>
#include <cstdlib>

#include "platform/stop_signals.h"
#include "platform/stop_signals_platform.h"

namespace artifact_scan::platform {

void route_stop_signals(void (*handler)(int)) {
    const auto action = handler != nullptr ? handler : SIG_DFL;
    std::signal(SIGINT, action);
    std::signal(SIGTERM, action);
    std::signal(SIGBREAK, action);
}

// The C runtime resets a handler once it has run.
void keep_routing(int signal_number, void (*handler)(int)) { std::signal(signal_number, handler); }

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
