// SPDX-License-Identifier: MIT
// Stop signals and job control on POSIX systems, through sigaction.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/child_process.h"
#include "platform/stop_signals.h"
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
    // A dropped ssh session or a closed terminal: the operator is gone, so
    // the run ends as SIGTERM ends it, with every output written.
    sigaction(SIGHUP, &action, nullptr);
}

const char* signal_name(int signal_number) { return signal_number == SIGHUP ? "SIGHUP" : nullptr; }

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

namespace artifact_scan {

namespace {

// Set by the SIGCONT handler, on whichever thread it lands; taken by the
// supervisor's loop. Relaxed: it publishes nothing but itself.
std::atomic<bool> continued{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
// Every SIGCONT, counted by its handler, for the SIGTSTP handler to tell
// whether it was stopped at all.
std::atomic<unsigned> continuations{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "a signal handler counts it");

void route(int signal_number, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

void on_continue(int /*signal_number*/) {
    continued.store(true, std::memory_order_relaxed);
    continuations.fetch_add(1, std::memory_order_relaxed);
    // Whoever continued only this process meant the whole run.
    signal_children(SIGCONT);
}

// Stops the children first (a SIGTSTP sent to this process alone does not
// reach them), then this process by the signal's own default action, so
// the shell sees the job stopped as by Ctrl-Z; it goes on here once
// continued.
void on_terminal_stop(int /*signal_number*/) {
    const int saved = errno;
    const unsigned before = continuations.load(std::memory_order_relaxed);
    signal_children(SIGSTOP);
    route(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // The SIGCONT that ends the stop is handled before raise() returns. In
    // an orphaned process group the system drops the stop instead: the
    // children must not stay stopped without this process.
    if (continuations.load(std::memory_order_relaxed) == before) signal_children(SIGCONT);
    route(SIGTSTP, on_terminal_stop);
    errno = saved;
}

}  // namespace

void follow_job_control() {
    continued.store(false, std::memory_order_relaxed);
    route(SIGCONT, on_continue);
    route(SIGTSTP, on_terminal_stop);
}

void release_job_control() {
    route(SIGTSTP, SIG_DFL);
    route(SIGCONT, SIG_DFL);
}

bool was_continued() { return continued.exchange(false, std::memory_order_relaxed); }

}  // namespace artifact_scan
