// SPDX-License-Identifier: MIT
// Counts are signed 32-bit: a run that would push one past INT32_MAX leaves
// it at INT32_MAX instead of wrapping round to a negative number.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "kiv/renderer.h"
#include "saturating_count.h"
#include "scanner_host.h"

namespace {

constexpr std::int32_t limit = std::numeric_limits<std::int32_t>::max();

#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif

TEST(CounterLimits, ASyncTotalStopsAtTheLargestCount) {
    if (under_thread_sanitizer)
        GTEST_SKIP() << "one thread only, and ThreadSanitizer's checks of its 8 GiB of frame copies take minutes";
    // Every pixel of a 4096 x 4096 frame differs from the reference: 2^24
    // artifacts a frame, so the 128th frame's sum, 2^31, is one past INT32_MAX.
    constexpr unsigned side = 4096;
    constexpr std::int32_t per_frame = std::int32_t{1} << 24;
    kiv_test::ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(side, side);
    ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));  // the reference
    renderer->backend().clear(kiv_test::marked);

    struct Checkpoint {
        int frames;  // scanned since the reference
        kiv_test::Results expected;
    };
    const Checkpoint checkpoints[] = {
        {1, {per_frame, per_frame, per_frame, 0, 0}},
        {127, {per_frame, per_frame, 127 * per_frame, 0, 0}},
        {128, {per_frame, per_frame, limit, 0, 0}},
        {129, {per_frame, per_frame, limit, 0, 0}},
    };
    int frames = 0;
    for (const Checkpoint& checkpoint : checkpoints) {
        SCOPED_TRACE(std::to_string(checkpoint.frames) + " frames");
        while (frames < checkpoint.frames) {
            ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
            ++frames;
        }
        EXPECT_EQ(kiv_test::results_of(*scanner), checkpoint.expected);
    }
    scanner->reset_stats();
    ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
    ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
    EXPECT_EQ(scanner->get_total_num_artifacts(), 0) << "counting starts afresh from a new reference";
    EXPECT_TRUE(scanner->release_resources(renderer.get()));
}

// The worker's frame count and running total would need 2^31 scans to get
// there; their arithmetic is checked on its own.
TEST(CounterLimits, SaturatingArithmetic) {
    struct Case {
        std::int32_t count;
        std::int32_t added;
        std::int32_t sum;
    };
    const Case cases[] = {
        {0, 0, 0},
        {100, 20, 120},
        {limit - 1, 1, limit},
        {limit - 5, 10, limit},
        {limit, 1, limit},
        {limit, limit, limit},
        {1, limit, limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " + " + std::to_string(c.added));
        EXPECT_EQ(kiv::saturating::add(c.count, c.added), c.sum);
        std::atomic<std::int32_t> counter{c.count};
        EXPECT_EQ(kiv::saturating::add(counter, c.added), c.sum);
        EXPECT_EQ(counter.load(), c.sum);
    }
    EXPECT_EQ(kiv::saturating::count_of(0), 0);
    EXPECT_EQ(kiv::saturating::count_of(static_cast<std::uint32_t>(limit)), limit);
    EXPECT_EQ(kiv::saturating::count_of(static_cast<std::uint32_t>(limit) + 1), limit);
    EXPECT_EQ(kiv::saturating::count_of(std::numeric_limits<std::uint32_t>::max()), limit);
}

}  // namespace
