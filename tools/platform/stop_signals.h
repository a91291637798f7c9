// SPDX-License-Identifier: MIT
// The signals the tool catches or ignores: SIGINT and SIGTERM become stop requests, a broken
// pipe becomes a write error, and a supervised process leaves them to its supervisor.
#pragma once

#include "platform/stop_request.h"

namespace artifact_scan {

// Turns the signals that ask a program to end (SIGINT from Ctrl-C, SIGTERM
// from kill, job schedulers and container runtimes) into a stop request,
// until release_stop_signals(). A second such signal ends the process at
// once, the way the signal would have without this; with `second_too` it is
// a request as well (StopRequest::repeated), and only a third ends it.
void catch_stop_signals(StopRequest& request, bool second_too = false);
void release_stop_signals();

// In a process that another one supervises: the stop signals are the
// supervisor's to act on, so this one ignores them.
void ignore_stop_signals();
// A write to a pipe whose reader has gone fails with an error, instead of
// ending the process by SIGPIPE.
void ignore_broken_pipes();

// "SIGINT", "SIGTERM", or "signal N".
const char* stop_signal_name(int signal_number);

}  // namespace artifact_scan
