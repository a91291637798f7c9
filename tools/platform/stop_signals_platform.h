// SPDX-License-Identifier: MIT
// What each platform's stop_signals_*.cpp gives stop_signals.cpp.
#pragma once

namespace artifact_scan::platform {

// Routes the signals that ask a program to end to `handler`; null routes
// them back to their default action.
void route_stop_signals(void (*handler)(int));
// Called by the handler after each signal: where the system resets a
// handler once it has run, it routes that signal to it again.
void keep_routing(int signal_number, void (*handler)(int));
// The name of a stop signal only this platform has ("SIGHUP"), or null.
const char* signal_name(int signal_number);
// Where writing to a closed pipe raises a signal, ignores it.
void ignore_broken_pipes();
// Ends the process at once, as the signal's default action would.
[[noreturn]] void end_by_signal(int signal_number);

}  // namespace artifact_scan::platform
