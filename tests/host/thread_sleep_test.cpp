// SPDX-License-Identifier: MIT
// Sleeping: a pause is never skipped, and a thread that idles pauses for
// its idle unit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kiv/thread_sleep_unit.h"
#include "kiv/utils.h"

namespace {

// A pause must never be skipped: a sleep shorter than the system's tick
// must still sleep (some Windows runtimes return at once from one under a
// millisecond), or a thread polling in such steps would spin. And a thread
// that has slept back to back for a while pauses for its idle unit.
TEST(ThreadSleep, PausesForAtLeastTheUnitsAsked) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const std::chrono::microseconds default_unit = kiv::utils::thread_sleep_unit();
    const std::chrono::microseconds default_idle_unit = kiv::utils::thread_sleep_idle_unit();
    struct Case {
        std::chrono::microseconds unit;
        std::chrono::microseconds idle_unit;
        std::chrono::milliseconds idle_first;  // slept back to back before the timed sleep
        unsigned units;
        std::chrono::microseconds at_least;
    };
    const Case cases[] = {
        {default_unit, default_idle_unit, 0ms, 1, default_unit},
        {default_unit, default_idle_unit, 0ms, 25, 25 * default_unit},
        {1000us, 1000us, 0ms, 2, 2000us},
        {30us, 30us, 0ms, 3, 90us},
        {30us, 3000us, 20ms, 2, 6000us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units of " + std::to_string(c.unit.count()) + " us, idle " +
                     std::to_string(c.idle_unit.count()) + " us, after " + std::to_string(c.idle_first.count()) +
                     " ms idle");
        kiv::utils::set_thread_sleep_units(c.unit, c.idle_unit);
        const auto idle_until = Clock::now() + c.idle_first;
        while (Clock::now() < idle_until) kiv::utils::thread_sleep(1);
        const auto start = Clock::now();
        kiv::utils::thread_sleep(c.units);
        EXPECT_GE(Clock::now() - start, c.at_least);
    }
    kiv::utils::set_thread_sleep_units(default_unit, default_idle_unit);
}

}  // namespace
