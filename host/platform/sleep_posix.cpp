// SPDX-License-Identifier: MIT
// Sleeping on POSIX systems: the standard library's sleep, with a tighter
// timer slack on Linux.
#include <thread>

#include "platform/sleep.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace kiv::platform {

// nanosleep may end late by the thread's timer slack, 50 µs by default on
// Linux: a quarter of a 200 µs pause. Pollers want the pause they asked for,
// so a thread that sleeps here asks for 1 µs, once.
void sleep_for(std::chrono::microseconds duration) {
#if defined(__linux__)
    thread_local const bool slack_set = prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(slack_set);
#endif
    std::this_thread::sleep_for(duration);
}

}  // namespace kiv::platform
