// SPDX-License-Identifier: MIT
// The signals the tool catches or ignores: SIGINT and SIGTERM become stop requests, a broken
// pipe becomes a write error, a supervised process leaves them to its supervisor, and a
// supervisor stops and continues with its children.
#pragma once

#include "platform/stop_request.h"

namespace artifact_scan {

// Turns the signals that ask a program to end (SIGINT from Ctrl-C, SIGTERM
// from kill, job schedulers and container runtimes, SIGHUP from a dropped
// ssh session or a closed terminal) into a stop request,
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

// Job control for a process that supervises children, until
// release_job_control(): Ctrl-Z (SIGTSTP) stops the children and then this
// process, the way a shell expects of a job, and SIGCONT continues the
// children with it, even when only this process was stopped or continued.
// Each continuation is noted for was_continued(): a supervisor must not
// take the spell it was stopped for a device that stopped drawing. Where
// there is no job control, nothing to follow.
void follow_job_control();
void release_job_control();
// Whether the process was continued (SIGCONT) since the last call.
bool was_continued();

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
const char* stop_signal_name(int signal_number);

}  // namespace artifact_scan
