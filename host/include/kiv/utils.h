// SPDX-License-Identifier: MIT
// The short sleep of threads that poll, in the host and in its modules: a unit of 50 µs that
// stretches to 2 ms once the thread has been idle for a while.
#pragma once

#include <chrono>

#include "kiv/kiv_export.h"

namespace kiv::utils {

// Puts the calling thread to sleep for about `units` units: a short pause,
// for threads that poll. A unit is thread_sleep_unit() (50 µs) while the
// thread is busy, so a thread polling in steps of two sees a change within
// about a tenth of a millisecond; once it has slept back to back for 10 ms,
// doing nothing in between, a unit lasts thread_sleep_idle_unit() (2 ms), so
// an idle poller wakes about 250 times a second instead of thousands. Any
// work between two sleeps (awake for more than a sixteenth of the last
// sleep, and at least 5 µs, at most 50 µs) brings the short unit back.
KIV_API void thread_sleep(unsigned units);

KIV_API std::chrono::microseconds thread_sleep_unit();
KIV_API std::chrono::microseconds thread_sleep_idle_unit();

}  // namespace kiv::utils
