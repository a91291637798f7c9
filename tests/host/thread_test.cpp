// SPDX-License-Identifier: MIT
// The thread seam: it runs its entry, fails on demand, and never lets a
// running thread go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "kiv/thread.h"
#include "kiv/thread_failures.h"
#include "kiv/utils.h"

namespace {

// Checks ThreadHandle by giving threads a pointer to an atomic on the test's own stack and reading
// what they left there. The tests read it only after the handle was joined, destroyed or
// overwritten, so a wait that ended early would show as a missing count or an unset flag.
void count_up(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

TEST(ThreadSeam, RunsTheEntryAndFailsOnDemand) {
    std::atomic<int> counter{0};
    kiv::platform::ThreadHandle thread;
    ASSERT_TRUE(thread.create(&count_up, &counter));
    EXPECT_FALSE(thread.create(&count_up, &counter)) << "a handle holds one thread at a time";
    thread.join();
    EXPECT_TRUE(thread.empty());
    // The refused second creation must not run the entry either, so the count is 1 and not 2.
    EXPECT_EQ(counter.load(), 1);

    kiv::platform::fail_next_thread_creations(1);
    EXPECT_FALSE(thread.create(&count_up, &counter));
    EXPECT_TRUE(thread.empty());
    ASSERT_TRUE(thread.create(&count_up, &counter)) << "only the next creation fails";
    thread.join();
    EXPECT_EQ(counter.load(), 2);
}

// A thread that takes a while and then says it is done.
void finish_slowly(void* done) {
    // Long enough that a handle which did not wait would let go while done is still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static_cast<std::atomic<bool>*>(done)->store(true);
}

TEST(ThreadSeam, AHandleNeverLetsARunningThreadGo) {
    // The first moves the thread into a local handle that dies as the lambda returns; the second
    // assigns an empty handle over the running one.
    const std::pair<const char*, void (*)(kiv::platform::ThreadHandle&&)> ways_to_let_go[] = {
        {"destroyed", [](kiv::platform::ThreadHandle&& thread) { kiv::platform::ThreadHandle gone(std::move(thread)); }},
        {"overwritten", [](kiv::platform::ThreadHandle&& thread) { thread = kiv::platform::ThreadHandle(); }},
    };
    for (const auto& [what, let_go] : ways_to_let_go) {
        SCOPED_TRACE(what);
        std::atomic<bool> done{false};
        kiv::platform::ThreadHandle thread;
        ASSERT_TRUE(thread.create(&finish_slowly, &done));
        let_go(std::move(thread));
        EXPECT_TRUE(done.load()) << "the handle waited for its thread to end";
    }
}

}  // namespace
