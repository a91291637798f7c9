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
// millisecond), or a thread polling in such steps would spin.
TEST(ThreadSleep, PausesForAtLeastTheUnitsAsked) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const std::chrono::microseconds default_unit = kiv::utils::thread_sleep_unit();
    const std::chrono::microseconds default_idle_unit = kiv::utils::thread_sleep_idle_unit();
    struct Case {
        std::chrono::microseconds unit;
        unsigned units;
        std::chrono::microseconds at_least;
    };
    const Case cases[] = {
        {default_unit, 1, default_unit},
        {default_unit, 25, 25 * default_unit},
        {1000us, 2, 2000us},
        {30us, 3, 90us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.units) + " units of " + std::to_string(c.unit.count()) + " us");
        // The idle unit is the same, so however the thread counts as idle the
        // pause is the one asked for.
        kiv::utils::set_thread_sleep_units(c.unit, c.unit);
        const auto start = Clock::now();
        kiv::utils::thread_sleep(c.units);
        EXPECT_GE(Clock::now() - start, c.at_least);
    }
    kiv::utils::set_thread_sleep_units(default_unit, default_idle_unit);
}

// A thread that sleeps back to back for a while pauses for its idle unit.
// Whether it counts as idle depends on how long it stays awake between two
// sleeps, which a loaded machine (or a sanitizer) can stretch now and then:
// it keeps polling, a bounded while, until one pause is an idle one.
TEST(ThreadSleep, AThreadThatKeepsSleepingPausesForItsIdleUnit) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const std::chrono::microseconds default_unit = kiv::utils::thread_sleep_unit();
    const std::chrono::microseconds default_idle_unit = kiv::utils::thread_sleep_idle_unit();
    kiv::utils::set_thread_sleep_units(30us, 3000us);
    const auto give_up = Clock::now() + 5s;
    bool idle_pause = false;
    while (!idle_pause && Clock::now() < give_up) {
        const auto start = Clock::now();
        kiv::utils::thread_sleep(2);
        idle_pause = Clock::now() - start >= 6000us;
    }
    kiv::utils::set_thread_sleep_units(default_unit, default_idle_unit);
    EXPECT_TRUE(idle_pause) << "no pause of 2 idle units in 5 s of sleeping back to back";
}

}  // namespace
