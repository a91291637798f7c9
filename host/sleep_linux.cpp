// SPDX-License-Identifier: MIT
#include <sys/prctl.h>

#include <thread>

#include "sleep.h"

namespace kiv::platform {

// nanosleep may end late by the thread's timer slack, 50 µs by default: a
// quarter of a 200 µs pause. Pollers want the pause they asked for, so a
// thread that sleeps here asks for 1 µs, once.
void sleep_for(std::chrono::microseconds duration) {
    thread_local const bool slack_set = prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(slack_set);
    std::this_thread::sleep_for(duration);
}

}  // namespace kiv::platform
