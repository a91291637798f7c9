// SPDX-License-Identifier: MIT
// Lifecycle flags, fresh results, and the reset operations.

#include <gtest/gtest.h>

#include <functional>

#include "kiv/texture_mgr.h"
#include "scanner_host.h"

namespace {

using kiv::ArtifactScannerInterface;
using kiv_test::fresh_results;
using kiv_test::Results;
using kiv_test::results_of;
using kiv_test::ScannerHandle;

TEST(Lifecycle, AFreshScannerHasNoResults) {
    ScannerHandle scanner;
    EXPECT_EQ(results_of(*scanner), fresh_results);
    EXPECT_FALSE(scanner.plugin()->is_initialized());
    EXPECT_FALSE(scanner.plugin()->is_started());
}

// The two flags are independent: start sets started even without initialize, and terminate leaves
// it set. Each sequence begins with a new scanner, and the flags are checked once, after its last
// operation.
TEST(Lifecycle, EachOperationActsOnlyThroughItsFlag) {
    enum Op { init, term, start, stop };
    struct Case {
        const char* what;
        std::vector<Op> ops;
        bool initialized, started;
    };
    const Case cases[] = {
        {"initialize", {init}, true, false},
        {"initialize twice", {init, init}, true, false},
        {"start without initialize", {start}, false, true},
        {"stop before start does nothing", {stop}, false, false},
        {"terminate before initialize does nothing", {term}, false, false},
        {"initialize, start", {init, start}, true, true},
        {"stop clears started only", {init, start, stop}, true, false},
        {"terminate clears initialized, not started", {init, start, term}, false, true},
        {"started survives terminate and a new initialize", {init, start, term, init, start}, true, true},
        {"until stop clears it", {init, start, term, init, start, stop, start}, true, true},
        {"full round", {init, start, stop, term}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannerHandle scanner;
        for (const Op op : c.ops) {
            // Starts as false so that an operation the switch does not handle fails the
            // expectation below. Operations that change nothing, such as stop before start, must
            // still return true.
            bool result = false;
            switch (op) {
                case init: result = scanner->initialize(); break;
                case term: result = scanner->terminate(); break;
                case start: result = scanner->start(); break;
                case stop: result = scanner->stop(); break;
            }
            EXPECT_TRUE(result) << "lifecycle operations always succeed";
        }
        EXPECT_EQ(scanner.plugin()->is_initialized(), c.initialized);
        EXPECT_EQ(scanner.plugin()->is_started(), c.started);
        // No sequence scans a frame, so starting and stopping alone must leave the results
        // untouched.
        EXPECT_EQ(results_of(*scanner), fresh_results);
    }
}

// A scanner that has seen a clean reference frame and then one with two
// artifacts, at indices 7 and 15 of a 10 × 2 frame.
struct ScannedTwice {
    ScannerHandle scanner;
    std::unique_ptr<kiv::Renderer> renderer = kiv_test::make_renderer(10, 2);
    // Uses EXPECT rather than ASSERT because a fatal assertion returns from its function with a
    // value, which a constructor cannot do. A failure here is recorded, but the test using the
    // object still runs on.
    ScannedTwice() {
        EXPECT_TRUE(scanner->scan_frame(renderer.get(), false));
        kiv_test::draw_frame(*renderer, {15, 7});
        EXPECT_TRUE(scanner->scan_frame(renderer.get(), false));
        // The fields are the last count, the maximum, the total, then x and y. Though 15 is listed
        // first, the position is that of the lowest index: 7 in rows of 10 is (7, 0).
        EXPECT_EQ(results_of(*scanner), (Results{2, 2, 2, 7, 0}));
    }
    // The body runs before the members are destroyed, so the scanner and the renderer both still
    // exist for the release.
    ~ScannedTwice() { scanner->release_resources(renderer.get()); }
};

TEST(Lifecycle, ResetsClearWhatTheyOwnAndForceANewReference) {
    struct Case {
        const char* what;
        std::function<void(ArtifactScannerInterface&)> reset;
        // Expected right after the reset, before another scan. Its total must also survive the
        // next scan, which takes a reference and adds nothing.
        Results after;
    };
    const Case cases[] = {
        {"reset", [](ArtifactScannerInterface& s) { s.reset(); }, fresh_results},
        {"reset_stats", [](ArtifactScannerInterface& s) { s.reset_stats(); }, fresh_results},
        {"reset_reference keeps totals and position", [](ArtifactScannerInterface& s) { s.reset_reference(); },
         Results{0, 2, 2, 7, 0}},
        {"set_render_target(null)", [](ArtifactScannerInterface& s) { s.set_render_target(nullptr); },
         fresh_results},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannedTwice scanned;
        c.reset(*scanned.scanner);
        EXPECT_EQ(results_of(*scanned.scanner), c.after);
        // The frame with the artifacts becomes the new reference and so reads as clean.
        ASSERT_TRUE(scanned.scanner->scan_frame(scanned.renderer.get(), false));
        EXPECT_EQ(scanned.scanner->get_num_artifacts(), 0);
        // Had the old reference been kept, this scan would have found the 2 artifacts again,
        // giving a total of 4 instead of 2 after reset_reference and 2 instead of 0 after the
        // others.
        EXPECT_EQ(scanned.scanner->get_total_num_artifacts(), c.after.total);
    }
}

TEST(Lifecycle, SetRenderTargetSwitchesTheSourceAndBack) {
    ScannedTwice scanned;
    kiv::GpuRenderTarget* target = scanned.renderer->create_render_target(4, 4);
    kiv_test::draw_frame(*scanned.renderer, {}, target);
    // Drops the 10 × 2 reference along with the results, so the next scan takes a 4 × 4 one from
    // the target instead of comparing the two sizes.
    scanned.scanner->set_render_target(target);
    EXPECT_EQ(results_of(*scanned.scanner), fresh_results);

    ASSERT_TRUE(scanned.scanner->scan_frame(scanned.renderer.get(), false));  // new reference from the target
    kiv_test::draw_frame(*scanned.renderer, {5}, target);
    ASSERT_TRUE(scanned.scanner->scan_frame(scanned.renderer.get(), false));
    // Index 5 is read in rows of the target's width, 4: x = 5 % 4 = 1, y = 5 / 4 = 1. In the
    // framebuffer's rows of 10 it would have been (5, 0).
    EXPECT_EQ(results_of(*scanned.scanner), (Results{1, 1, 1, 1, 1}));
    EXPECT_EQ(scanned.renderer->read_back_count(kiv::ReadBackPath::render_target), 2u);

    scanned.scanner->set_render_target(nullptr);
    ASSERT_TRUE(scanned.scanner->scan_frame(scanned.renderer.get(), false));
    // Two framebuffer reads come from the ScannedTwice constructor and the third from the scan
    // just made; the two scans of the target were counted under their own path.
    EXPECT_EQ(scanned.renderer->read_back_count(kiv::ReadBackPath::framebuffer), 3u);
}

}  // namespace
