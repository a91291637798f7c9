// SPDX-License-Identifier: MIT
// thread_sleep: how long a unit lasts for each thread, short while it works and long once it
// idles, and the hook that lets a benchmark set both units.
#include "kiv/utils.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "kiv/thread_sleep_unit.h"
#include "platform/sleep.h"

namespace kiv::utils {

namespace {

using Clock = std::chrono::steady_clock;

// Awake for longer than a sixteenth of its last sleep between two sleeps, but
// at least 5 µs and at most 50 µs, a thread has done something: an idle
// poll (a load and a branch) takes well under a microsecond, the scan of a
// frame of a few hundred pixels square longer. The share keeps slow clocks
// beside coarse sleeps (a debug build under Wine, whose pauses last a
// millisecond) from passing for work; the cap lets a scan end an idle
// thread's long units.
constexpr auto worked_at_least = std::chrono::microseconds(5);
constexpr auto worked_at_most = std::chrono::microseconds(50);
constexpr int worked_share_of_sleep = 16;
// Sleeping back to back for this long, a thread idles. It covers the gap
// between two frames of a host running at 100 frames/s or faster.
constexpr auto idle_after = std::chrono::milliseconds(10);

// Written only by the benchmarks' hook, read by every sleeper; they publish
// nothing, so relaxed.
std::atomic<std::int64_t> unit_microseconds{50};
std::atomic<std::int64_t> idle_unit_microseconds{2000};

// Per thread: when it last woke, how long it had slept, and since when it
// has slept back to back.
struct SleepStreak {
    Clock::time_point last_wake{};
    Clock::duration last_sleep{};
    Clock::time_point since{};
};
thread_local SleepStreak streak;

}  // namespace

void thread_sleep(unsigned units) {
    const Clock::time_point now = Clock::now();
    const Clock::duration worked = std::clamp<Clock::duration>(streak.last_sleep / worked_share_of_sleep,
                                                               worked_at_least, worked_at_most);
    if (now - streak.last_wake > worked) streak.since = now;
    const bool idle = now - streak.since >= idle_after;
    const std::chrono::microseconds unit = idle ? thread_sleep_idle_unit() : thread_sleep_unit();
    platform::sleep_for(units * unit);
    streak.last_wake = Clock::now();
    streak.last_sleep = streak.last_wake - now;
}

std::chrono::microseconds thread_sleep_unit() {
    return std::chrono::microseconds(unit_microseconds.load(std::memory_order_relaxed));
}

std::chrono::microseconds thread_sleep_idle_unit() {
    return std::chrono::microseconds(idle_unit_microseconds.load(std::memory_order_relaxed));
}

void set_thread_sleep_units(std::chrono::microseconds unit, std::chrono::microseconds idle_unit) {
    unit_microseconds.store(unit.count(), std::memory_order_relaxed);
    idle_unit_microseconds.store(idle_unit.count(), std::memory_order_relaxed);
}

}  // namespace kiv::utils
