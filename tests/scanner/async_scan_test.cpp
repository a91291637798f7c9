// SPDX-License-Identifier: MIT
// The background worker: hand-overs, results one hand-over later, the log
// line, ending the worker, and the refusals that keep its textures its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "kiv/texture_mgr.h"
#include "kiv/thread_failures.h"
#include "kiv/thread_sleep_unit.h"
#include "kiv/utils.h"
#include "scanner_host.h"
#include "wait_until.h"

namespace {

using kiv_test::artifact_line;
using kiv_test::draw_frame;
using kiv_test::fresh_results;
using kiv_test::hand_over;
using kiv_test::LogCapture;
using kiv_test::Results;
using kiv_test::results_of;
using kiv_test::ScannerHandle;
using kiv_test::wait_until;
using Lines = std::vector<std::string>;

bool wait_for_lines(const LogCapture& log, std::size_t count) {
    return wait_until([&] { return log.lines().size() >= count; });
}

// True when the scanner has no worker: the next hand-over must create one,
// and an injected creation failure makes that visible. Call only when no
// scan is in flight (right after the worker was ended).
bool worker_was_ended(kiv::ArtifactScannerInterface& scanner, kiv::Renderer& renderer) {
    kiv::platform::fail_next_thread_creations(1);
    const bool accepted = scanner.scan_frame_async(&renderer, false);
    const bool creation_attempted = kiv::platform::pending_thread_creation_failures() == 0;
    kiv::platform::fail_next_thread_creations(0);
    return !accepted && creation_attempted;
}

// True when the worker is still there: a hand-over is accepted (once the
// scan in flight is done) without any attempt to create a thread.
bool worker_still_runs(kiv::ArtifactScannerInterface& scanner, kiv::Renderer& renderer) {
    kiv::platform::fail_next_thread_creations(1);
    const bool accepted = hand_over(scanner, renderer, false);
    const bool creation_attempted = kiv::platform::pending_thread_creation_failures() == 0;
    kiv::platform::fail_next_thread_creations(0);
    return accepted && !creation_attempted;
}

TEST(AsyncScan, TheFirstHandOverReportsACleanPreviousScan) {
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(10, 2);
    draw_frame(*renderer, {3});
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
    EXPECT_EQ(results_of(*scanner), fresh_results);
    scanner->release_resources(renderer.get());
}

TEST(AsyncScan, AnArtifactIsLoggedAtOnceAndReportedByTheNextHandOver) {
    struct Case {
        bool fast_scan;
        Lines log;
        Results next;
    };
    const Case cases[] = {
        // The second hand-over's frame has the artifact too: two lines.
        {false, {artifact_line(3, 1, 1, 2), artifact_line(3, 1, 2, 3)}, {1, 1, 1, 3, 1}},
        {true, {}, {0, 0, 0, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fast_scan ? "fast" : "full");
        LogCapture log;
        ScannerHandle scanner;
        auto renderer = kiv_test::make_renderer(10, 2);
        ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), c.fast_scan));  // the reference, scanned clean
        draw_frame(*renderer, {13});
        ASSERT_TRUE(hand_over(*scanner, *renderer, c.fast_scan));
        EXPECT_EQ(results_of(*scanner), fresh_results) << "the clean first scan";
        ASSERT_TRUE(hand_over(*scanner, *renderer, c.fast_scan));
        EXPECT_EQ(results_of(*scanner), c.next);
        ASSERT_TRUE(wait_for_lines(log, c.log.size()));
        ASSERT_TRUE(scanner->release_resources(renderer.get()));
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST(AsyncScan, ScansWithArtifactsCountFramesAndTheRunningTotal) {
    LogCapture log;
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(10, 3);
    ASSERT_TRUE(scanner->start());
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
    const std::uint32_t marks[] = {25, 4, 14};
    for (const std::uint32_t mark : marks) {
        draw_frame(*renderer, {mark, 29});
        ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    }
    ASSERT_TRUE(wait_for_lines(log, 3));
    EXPECT_EQ(log.lines(), (Lines{artifact_line(5, 2, 1, 2), artifact_line(4, 0, 2, 3), artifact_line(4, 1, 3, 4)}));
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    EXPECT_EQ(results_of(*scanner), (Results{1, 1, 3, 4, 1}));

    // start only acts once stop has cleared `started`: the scan handed over
    // after a second start still counts on (unless stop cut it short) ...
    ASSERT_TRUE(scanner->start());
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    ASSERT_TRUE(scanner->stop());
    const Lines before_restart = log.lines();
    ASSERT_GE(before_restart.size(), 4u);
    EXPECT_EQ(before_restart[3], artifact_line(4, 1, 4, 5));
    if (before_restart.size() == 5) {
        EXPECT_EQ(before_restart[4], artifact_line(4, 1, 5, 6));
    }
    // ... and after stop, start restarts both counters.
    ASSERT_TRUE(scanner->start());
    log.clear();
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    ASSERT_TRUE(wait_for_lines(log, 1));
    EXPECT_EQ(log.lines(), (Lines{artifact_line(4, 1, 1, 1)}));
    scanner->release_resources(renderer.get());
}

TEST(AsyncScan, ResetStatsRestartsTheTotalButNotTheFrameCount) {
    LogCapture log;
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(10, 2);
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
    draw_frame(*renderer, {13});
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    ASSERT_TRUE(wait_for_lines(log, 1));
    EXPECT_EQ(log.lines(), (Lines{artifact_line(3, 1, 1, 2)}));

    scanner->reset_stats();
    // The next hand-over takes a new reference from its own frame; it reports
    // the found flag zeroed by the reset, with the last scan's position.
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    EXPECT_EQ(results_of(*scanner), (Results{0, 0, 0, 3, 1}));
    draw_frame(*renderer, {2});
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    ASSERT_TRUE(wait_for_lines(log, 2));
    EXPECT_EQ(log.lines()[1], artifact_line(2, 0, 1, 4));
    scanner->release_resources(renderer.get());
}

TEST(AsyncScan, EndingTheWorkerByEachOperationThatMayEndIt) {
    struct Case {
        const char* what;
        bool initialize;
        bool start;
        std::function<void(kiv::ArtifactScannerInterface&)> end;
        bool ends;
    };
    const Case cases[] = {
        {"stop_scan_thread", false, false, [](auto& s) { s.stop_scan_thread(); }, true},
        {"stop while started", false, true, [](auto& s) { s.stop(); }, true},
        {"stop before start leaves it running", false, false, [](auto& s) { s.stop(); }, false},
        {"terminate while initialized", true, false, [](auto& s) { s.terminate(); }, true},
        {"terminate before initialize leaves it running", false, false, [](auto& s) { s.terminate(); }, false},
        {"release_resources refused for a renderer not bound leaves it running", false, false,
         [](auto& s) { s.release_resources(nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannerHandle scanner;
        auto renderer = kiv_test::make_renderer(6, 2);
        if (c.initialize) scanner->initialize();
        if (c.start) scanner->start();
        ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
        ASSERT_TRUE(hand_over(*scanner, *renderer, false));  // the worker exists and has scanned once
        c.end(*scanner);
        if (c.ends) {
            EXPECT_TRUE(worker_was_ended(*scanner, *renderer));
        } else {
            EXPECT_TRUE(worker_still_runs(*scanner, *renderer));
        }
        ASSERT_TRUE(scanner->stop_scan_thread());
        EXPECT_TRUE(worker_was_ended(*scanner, *renderer));
        scanner->release_resources(renderer.get());
    }
}

TEST(AsyncScan, ReleaseResourcesEndsTheWorkerFirst) {
    ScannerHandle scanner;
    const std::size_t before = kiv::TextureMgr::get()->live_texture_count();
    auto renderer = kiv_test::make_renderer(64, 64);
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
    ASSERT_TRUE(scanner->release_resources(renderer.get()));
    EXPECT_EQ(kiv::TextureMgr::get()->live_texture_count(), before);
    EXPECT_TRUE(worker_was_ended(*scanner, *renderer));
    ASSERT_TRUE(scanner->release_resources(renderer.get()));
    EXPECT_EQ(kiv::TextureMgr::get()->live_texture_count(), before);
}

// Makes the unit of thread_sleep short and fixed for as long as it lives,
// so the worker takes a frame up within microseconds of its hand-over
// however idle thread_sleep judges it.
class ShortSleepUnits {
public:
    ShortSleepUnits() { kiv::utils::set_thread_sleep_units(std::chrono::microseconds(1), std::chrono::microseconds(1)); }
    ~ShortSleepUnits() { kiv::utils::set_thread_sleep_units(unit_, idle_unit_); }

    ShortSleepUnits(const ShortSleepUnits&) = delete;
    ShortSleepUnits& operator=(const ShortSleepUnits&) = delete;

private:
    std::chrono::microseconds unit_ = kiv::utils::thread_sleep_unit();
    std::chrono::microseconds idle_unit_ = kiv::utils::thread_sleep_idle_unit();
};

TEST(AsyncScan, BackToBackHandOversEachReportTheScanBefore) {
    // The only artifact is at index 0, so the worker finds it as soon as it
    // takes the frame up and publishes a moment later, while the host retries
    // without a pause between refusals. A hand-over accepted before the
    // worker's results were all written would report the block as the
    // previous hand-over cleared it (nothing found, no position), or a total
    // that falls behind.
    struct Path {
        const char* what;
        std::function<bool(kiv::ArtifactScannerInterface&, kiv::Renderer&, kiv::Texture*)> hand_over;
    };
    const Path paths[] = {
        {"scan_frame_async", [](auto& s, kiv::Renderer& r, kiv::Texture*) { return s.scan_frame_async(&r, false); }},
        // With no capture in between, the host reads the results right after
        // it sees the flags low.
        {"start_async_scan", [](auto& s, kiv::Renderer&, kiv::Texture* t) { return s.start_async_scan(t, false); }},
    };
    const ShortSleepUnits short_units;
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        LogCapture log;  // a line a scan, kept out of the test's output
        ScannerHandle scanner;
        auto renderer = kiv_test::make_renderer(4, 1);
        kiv_test::TextureHolder frame(4, 1, {0});
        ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));  // the reference, scanned clean
        draw_frame(*renderer, {0});
        const auto hand_over_at_once = [&] {
            return wait_until([&] { return path.hand_over(*scanner, *renderer, frame.texture); },
                              std::chrono::seconds(60), std::chrono::microseconds(0));
        };
        ASSERT_TRUE(hand_over_at_once());  // reports the clean scan of the reference

        // A count and a time bound the run, whichever comes first, so a slow
        // build (a sanitizer, Wine) still makes thousands of hand-overs, in
        // about a second.
        constexpr int most_hand_overs = 100000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        int checked = 0;
        while (checked < most_hand_overs && std::chrono::steady_clock::now() < until) {
            ASSERT_TRUE(hand_over_at_once());
            ++checked;
            ASSERT_EQ(results_of(*scanner), (Results{1, 1, checked, 0, 0})) << "hand-over " << checked;
        }
        EXPECT_GE(checked, 100) << "too few hand-overs to tell";
        scanner->release_resources(renderer.get());
    }
}

// A frame large enough that its scan outlasts the few calls a test makes
// right after handing it over.
constexpr unsigned long_width = 4096;
constexpr unsigned long_height = 4096;

TEST(AsyncScan, WhileAScanIsInFlightNothingTouchesItsTextures) {
    LogCapture log;
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(long_width, long_height);
    kiv_test::TextureHolder other(long_width, long_height, {0});
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
    const std::uint64_t reads = renderer->read_back_count(kiv::ReadBackPath::framebuffer);

    // Every one of these comes long before the worker can be through the frame.
    EXPECT_FALSE(scanner->scan_frame_async(renderer.get(), false));
    EXPECT_FALSE(scanner->scan_frame(renderer.get(), false));
    EXPECT_FALSE(scanner->start_async_scan(other.texture, false));
    EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::framebuffer), reads) << "nothing captured";
    EXPECT_EQ(results_of(*scanner), fresh_results);

    // Once it is done the hand-over goes through, and the refused
    // start_async_scan left nothing behind to report.
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    EXPECT_EQ(results_of(*scanner), fresh_results);
    scanner->release_resources(renderer.get());
    EXPECT_EQ(log.lines(), Lines{});
}

TEST(AsyncScan, StopDuringAScanCutsItCountsItAndLogsNothing) {
    // Whether the worker has taken the scan up when stop arrives depends on
    // timing; each attempt classifies what happened from the frame count in
    // a later log line, and retries with another delay until the cut case
    // has been seen. Every attempt must show one of the three legal outcomes.
    const unsigned last_index = long_width * long_height - 1;
    auto renderer = kiv_test::make_renderer(long_width, long_height);
    // The pass over the frame takes a few milliseconds; the delay searches
    // down to a twentieth of one.
    std::chrono::microseconds delay{3000};
    bool cut_seen = false;
    for (int attempt = 0; attempt < 16 && !cut_seen; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", delay " + std::to_string(delay.count()) + " us");
        LogCapture log;
        ScannerHandle scanner;
        ASSERT_TRUE(scanner->start());
        draw_frame(*renderer, {});
        ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));  // scan 1: the reference itself
        draw_frame(*renderer, {last_index});
        ASSERT_TRUE(hand_over(*scanner, *renderer, false));  // scan 2: the whole frame to its last pixel
        std::this_thread::sleep_for(delay);
        ASSERT_TRUE(scanner->stop());
        const bool completed = log.lines().size() == 1;
        EXPECT_TRUE(worker_was_ended(*scanner, *renderer));

        draw_frame(*renderer, {0});
        ASSERT_TRUE(hand_over(*scanner, *renderer, false));  // scan 3 finds index 0 at once
        ASSERT_TRUE(wait_for_lines(log, completed ? 2 : 1));
        const std::string last = log.lines().back();
        if (completed) {
            EXPECT_EQ(log.lines()[0], artifact_line(long_width - 1, long_height - 1, 1, 2));
            EXPECT_EQ(last, artifact_line(0, 0, 2, 3));
            delay = std::max(std::chrono::microseconds(50), delay / 2);
        } else if (last == artifact_line(0, 0, 1, 2)) {
            delay *= 2;  // not taken up yet: scan 2 was never made
        } else {
            EXPECT_EQ(last, artifact_line(0, 0, 1, 3)) << "the cut scan counts as finished, without a line";
            cut_seen = true;
        }
        scanner->release_resources(renderer.get());
    }
    EXPECT_TRUE(cut_seen) << "stop never arrived while the worker was scanning";
}

TEST(AsyncScan, AFailedThreadCreationFailsTheHandOverAndTheNextOneRetries) {
    LogCapture log;
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(10, 2);
    kiv::platform::fail_next_thread_creations(1);
    EXPECT_FALSE(scanner->scan_frame_async(renderer.get(), false));
    EXPECT_EQ(kiv::platform::pending_thread_creation_failures(), 0u);
    EXPECT_EQ(results_of(*scanner), fresh_results);

    draw_frame(*renderer, {13});
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false)) << "not refused as if a scan were pending";
    ASSERT_TRUE(wait_for_lines(log, 1));
    EXPECT_EQ(log.lines(), (Lines{artifact_line(3, 1, 1, 1)}));
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    EXPECT_EQ(results_of(*scanner), (Results{1, 1, 1, 3, 1}));
    scanner->release_resources(renderer.get());
}

TEST(AsyncScan, AFailedHandOverKeepsThePreviousResultForTheRetry) {
    LogCapture log;
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(10, 2);
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));  // the reference, scanned clean
    draw_frame(*renderer, {12});
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    ASSERT_TRUE(wait_for_lines(log, 1));
    ASSERT_TRUE(scanner->stop_scan_thread());  // its found artifact waits for the next hand-over
    const Results before = results_of(*scanner);
    ASSERT_EQ(before, fresh_results);

    kiv::platform::fail_next_thread_creations(1);
    EXPECT_FALSE(scanner->scan_frame_async(renderer.get(), false));
    EXPECT_EQ(results_of(*scanner), before) << "a failed hand-over changes no result";
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    EXPECT_EQ(results_of(*scanner), (Results{1, 1, 1, 2, 1})) << "the retry reports the scan before";
    scanner->release_resources(renderer.get());
}

TEST(AsyncScan, ADirectHandOverUsesTheWidthOfItsOwnTexture) {
    LogCapture log;
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(5, 2);
    ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));  // reference only; no async capture yet
    kiv_test::TextureHolder frame(5, 2, {7});
    EXPECT_FALSE(scanner->start_async_scan(nullptr, false));
    ASSERT_TRUE(scanner->start_async_scan(frame.texture, false));
    ASSERT_TRUE(wait_for_lines(log, 1));
    EXPECT_EQ(log.lines(), (Lines{artifact_line(2, 1, 1, 1)}));
    ASSERT_TRUE(wait_until([&] { return scanner->start_async_scan(frame.texture, false); }));
    EXPECT_EQ(results_of(*scanner), (Results{1, 1, 1, 2, 1}));
    scanner->release_resources(renderer.get());
}

TEST(AsyncScan, AHandOverWithoutAReferenceChangesNothing) {
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(5, 2);
    kiv_test::TextureHolder frame(5, 2, {7});
    EXPECT_FALSE(scanner->start_async_scan(frame.texture, false));
    EXPECT_TRUE(worker_was_ended(*scanner, *renderer)) << "the refused hand-over started no worker";
    EXPECT_EQ(results_of(*scanner), fresh_results);
    scanner->release_resources(renderer.get());
}

TEST(AsyncScan, DestroyingTheScannerEndsItsWorker) {
    kiv::PluginModule& module = kiv_test::plugin_module();
    auto renderer = kiv_test::make_renderer(256, 256);
    auto* scanner = static_cast<kiv::ArtifactScannerInterface*>(module.create());
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
    draw_frame(*renderer, {1000});
    ASSERT_TRUE(hand_over(*scanner, *renderer, false));
    // Textures are the host's to give back first; the object itself may go
    // while its worker still runs.
    scanner->release_resources(renderer.get());
    ASSERT_TRUE(scanner->scan_frame_async(renderer.get(), false));
    EXPECT_EQ(module.destroy(scanner), 1);
}

}  // namespace
