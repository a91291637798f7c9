// SPDX-License-Identifier: MIT
// Internal to the thread seam: what every platform's ThreadHandle::create shares.
#pragma once

#include <string>

#include "kiv/thread.h"

namespace kiv::platform {

// What a new thread needs before it can run its entry; the new thread frees it.
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
    const std::string* log_context;  // the starting thread's (interned), which the new one takes on
};

// A start for `entry(argument)` on a new thread, carrying the calling
// thread's log context; null when memory runs out.
ThreadStart* new_thread_start(ThreadEntry entry, void* argument);

// Run first on the new thread: frees the start, takes on the log context
// and runs the entry. It leaves nothing to destroy behind, so a platform
// may end the thread right after it without unwinding.
void run_thread_start(ThreadStart* start);

// True when a test asked this creation to fail.
bool take_injected_thread_failure();

}  // namespace kiv::platform
