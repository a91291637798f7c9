// SPDX-License-Identifier: MIT
// scan_frame and release_resources: capture from the framebuffer or a render
// target, the renderer binding, totals, and giving every texture back.

#include <gtest/gtest.h>

#include <functional>

#include "kiv/software_backend.h"
#include "kiv/texture_mgr.h"
#include "scanner_host.h"

namespace {

using kiv::ArtifactScannerInterface;
using kiv_test::draw_frame;
using kiv_test::fresh_results;
using kiv_test::Results;
using kiv_test::results_of;
using kiv_test::ScannerHandle;

// The count covers the whole process, so the tests take it once beforehand and compare with that
// baseline instead of a fixed number.
std::size_t live_textures() { return kiv::TextureMgr::get()->live_texture_count(); }

// One scanner runs through all rows, so each expected result builds on the rows above it and the
// rows can't be reordered or dropped alone.
TEST(SyncScan, CountsEveryFrameAgainstTheFirst) {
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(10, 10);
    struct Frame {
        std::vector<std::uint32_t> marks;
        bool fast_scan;
        Results after;
    };
    // Each result reads count, maximum, total, x, y. In the fourth row index 11 comes first, so at
    // width 10 the position is x 1, y 1, and the total grows from 2 to 6. The fast scan then
    // counts one artifact, which leaves the maximum at 4 but moves the total to 7.
    const Frame frames[] = {
        {{}, false, {0, 0, 0, -1, -1}},         // the reference itself
        {{3, 50}, false, {2, 2, 2, 3, 0}},
        {{}, false, {0, 2, 2, 3, 0}},           // a clean frame keeps the position
        {{11, 12, 13, 99}, false, {4, 4, 6, 1, 1}},
        {{11, 12, 13, 99}, true, {1, 4, 7, 2, 1}},  // only 12 is even
        {{98}, false, {1, 4, 8, 8, 9}},
    };
    for (const Frame& frame : frames) {
        draw_frame(*renderer, frame.marks);
        ASSERT_TRUE(scanner->scan_frame(renderer.get(), frame.fast_scan));
        EXPECT_EQ(results_of(*scanner), frame.after);
    }
    // The renderer is declared after the scanner and so is destroyed before it; the release has to
    // happen here, while the renderer still exists.
    EXPECT_TRUE(scanner->release_resources(renderer.get()));
}

// Without a reset the marked frame differs from the clean reference, giving 1, and the clean frame
// then gives 0. After a reset the marked frame is itself the reference, giving 0, and the clean
// frame differs from it at index 4, giving 1.
TEST(SyncScan, TheFirstScanAfterEachResetTakesTheReference) {
    // A clean frame is scanned, then one marked at index 4 after the reset,
    // then a clean one again: they count against whichever became the reference.
    struct Case {
        const char* what;
        std::function<void(ArtifactScannerInterface&)> reset;
        int marked_frame_count;
        int clean_frame_count;
    };
    // The last case sets the target to null when none was set before, so the call must drop the
    // reference even if the target doesn't change.
    const Case cases[] = {
        {"no reset: the first frame stays the reference", [](ArtifactScannerInterface&) {}, 1, 0},
        {"reset", [](ArtifactScannerInterface& s) { s.reset(); }, 0, 1},
        {"reset_stats", [](ArtifactScannerInterface& s) { s.reset_stats(); }, 0, 1},
        {"reset_reference", [](ArtifactScannerInterface& s) { s.reset_reference(); }, 0, 1},
        {"set_render_target", [](ArtifactScannerInterface& s) { s.set_render_target(nullptr); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannerHandle scanner;
        auto renderer = kiv_test::make_renderer(6, 3);
        ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
        draw_frame(*renderer, {4});
        // The reset has to fall between the first scan and the marked one, or the clean frame
        // would remain the reference.
        c.reset(*scanner);
        ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
        EXPECT_EQ(scanner->get_num_artifacts(), c.marked_frame_count);
        draw_frame(*renderer, {});
        ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
        EXPECT_EQ(scanner->get_num_artifacts(), c.clean_frame_count);
        EXPECT_TRUE(scanner->release_resources(renderer.get()));
    }
}

// Both renderers have the same size, so a refusal can only come from the binding and not from a
// mismatch in dimensions.
TEST(SyncScan, AForeignRendererChangesNothing) {
    ScannerHandle scanner;
    auto bound = kiv_test::make_renderer(10, 2);
    auto foreign = kiv_test::make_renderer(10, 2);
    ASSERT_TRUE(scanner->scan_frame(bound.get(), false));
    draw_frame(*bound, {13});
    ASSERT_TRUE(scanner->scan_frame(bound.get(), false));
    // Index 13 at width 10 gives one artifact at x 3, y 1. These non-default values would show if
    // a refused call cleared the results or added to them.
    const Results before = results_of(*scanner);

    EXPECT_FALSE(scanner->scan_frame(foreign.get(), false));
    EXPECT_FALSE(scanner->scan_frame_async(foreign.get(), false));
    EXPECT_EQ(results_of(*scanner), before);
    // No read-back means the scanner refuses the renderer before it captures anything.
    EXPECT_EQ(foreign->read_back_count(kiv::ReadBackPath::framebuffer), 0u);
    EXPECT_FALSE(scanner->release_resources(foreign.get()));
    // Null is refused here because a renderer is bound; with nothing bound the same call succeeds.
    EXPECT_FALSE(scanner->release_resources(nullptr));
    EXPECT_EQ(results_of(*scanner), before);
    // Still bound, still holding its reference.
    ASSERT_TRUE(scanner->scan_frame(bound.get(), false));
    // The mark at 13 is still drawn. A count of 1 shows that the old clean reference survived,
    // since a newly taken one would contain the mark and give 0.
    EXPECT_EQ(scanner->get_num_artifacts(), 1);
    EXPECT_TRUE(scanner->release_resources(bound.get()));
}

TEST(SyncScan, NullRendererIsRefusedAndBindsNothing) {
    ScannerHandle scanner;
    const std::size_t before = live_textures();
    EXPECT_FALSE(scanner->scan_frame(nullptr, false));
    EXPECT_FALSE(scanner->scan_frame_async(nullptr, false));
    EXPECT_EQ(live_textures(), before) << "nothing captured";
    EXPECT_EQ(results_of(*scanner), fresh_results);
    auto renderer = kiv_test::make_renderer(4, 4);
    // A different renderer is accepted only if the null calls left no binding behind.
    ASSERT_TRUE(scanner->scan_frame(renderer.get(), false)) << "nothing was bound";
    EXPECT_TRUE(scanner->release_resources(renderer.get()));
}

TEST(SyncScan, ReleaseResourcesGivesEverythingBackAndUnbinds) {
    ScannerHandle scanner;
    const std::size_t before = live_textures();
    auto first = kiv_test::make_renderer(10, 2);
    auto second = kiv_test::make_renderer(10, 2);
    // The target belongs to the second renderer and is 3 wide where the framebuffer is 10 wide, so
    // the position reported later tells which of the two was scanned.
    kiv::GpuRenderTarget* target = second->create_render_target(3, 3);
    ASSERT_TRUE(scanner->scan_frame(first.get(), false));
    draw_frame(*first, {1});
    // Nothing waits for this scan to finish, so the release below may meet a worker that is still
    // busy with the frame texture.
    ASSERT_TRUE(scanner->scan_frame_async(first.get(), false));
    // The synchronous and the asynchronous scan share the same two textures; a second pair would
    // make this before + 4.
    EXPECT_EQ(live_textures(), before + 2) << "a frame texture and a reference";
    scanner->set_render_target(target);

    EXPECT_TRUE(scanner->release_resources(first.get()));
    EXPECT_EQ(live_textures(), before);
    EXPECT_EQ(results_of(*scanner), fresh_results);

    // Bound to whatever comes next, reading the render target set before.
    draw_frame(*second, {}, target);
    ASSERT_TRUE(scanner->scan_frame(second.get(), false));
    draw_frame(*second, {4}, target);
    ASSERT_TRUE(scanner->scan_frame(second.get(), false));
    // Index 4 in the 3 wide target is x 1, y 1. Read with the framebuffer's width of 10 it would
    // be x 4, y 0.
    EXPECT_EQ(results_of(*scanner), (Results{1, 1, 1, 1, 1}));
    EXPECT_EQ(second->read_back_count(kiv::ReadBackPath::render_target), 2u);
    EXPECT_EQ(second->read_back_count(kiv::ReadBackPath::framebuffer), 0u);
    // The first renderer is now the foreign one, so its release is refused and leaves the second
    // one's textures alone.
    EXPECT_FALSE(scanner->release_resources(first.get()));
    EXPECT_TRUE(scanner->release_resources(second.get()));
    EXPECT_EQ(live_textures(), before);
}

// Nothing can be bound without a capture, and a capture binds: so while
// nothing is bound there is no worker to end and no texture to give back.
TEST(SyncScan, ReleaseWithNullWhileUnboundSucceedsAndReleasesNothingElse) {
    // The orphan texture stands for anything else the host owns; it must outlive the release, and
    // the test gives it back itself.
    ScannerHandle scanner;
    kiv::Texture* orphan = kiv::TextureMgr::get()->create_texture_2d(2, 2, kiv::PIXEL_FORMAT_RGBA8, true);
    EXPECT_TRUE(scanner->release_resources(nullptr));
    EXPECT_EQ(results_of(*scanner), fresh_results);
    EXPECT_TRUE(kiv::TextureMgr::get()->is_live(orphan)) << "not the scanner's to release";
    kiv::TextureMgr::get()->release_texture(nullptr, orphan, nullptr);
}

TEST(SyncScan, TheApiTypeChoosesTheRenderTargetReadBack) {
    struct Case {
        kiv::KIV_API3D api;
        kiv::ReadBackPath expected;
    };
    // Software and OpenGL share one read-back path, and Vulkan takes the other.
    const Case cases[] = {{kiv::KIV_API3D_SOFTWARE, kiv::ReadBackPath::render_target},
                          {kiv::KIV_API3D_OPENGL, kiv::ReadBackPath::render_target},
                          {kiv::KIV_API3D_VULKAN, kiv::ReadBackPath::render_target_v2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.api));
        ScannerHandle scanner;
        auto renderer = kiv_test::make_renderer(4, 4);
        renderer->set_api_type(c.api);
        kiv::GpuRenderTarget* target = renderer->create_render_target(4, 4);
        scanner->set_render_target(target);
        ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
        ASSERT_TRUE(kiv_test::hand_over(*scanner, *renderer, false));
        // One read-back comes from scan_frame and one from the hand-over, so both must choose the
        // same path. The count is checked without waiting for the worker, so the capture is done
        // by the time the hand-over returns.
        EXPECT_EQ(renderer->read_back_count(c.expected), 2u);
        EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::framebuffer), 0u);
        EXPECT_TRUE(scanner->release_resources(renderer.get()));
    }
}

TEST(SyncScan, WithoutTexturesFromTheHostScansFailInsteadOfLookingClean) {
    kiv::TextureMgr& textures = *kiv::TextureMgr::get();
    struct Case {
        const char* what;
        std::size_t textures_allowed;  // beyond those alive now
    };
    // The frame texture is created before the reference: an allowance of 0 fails on the first, and
    // 1 lets the first through and fails on the second.
    const Case cases[] = {{"no frame texture", 0}, {"no reference texture", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannerHandle scanner;
        auto renderer = kiv_test::make_renderer(4, 4);
        const std::size_t before = textures.live_texture_count();
        // The budget limits all live textures, not new ones, so the allowance is added to those
        // already alive.
        textures.set_texture_budget(before + c.textures_allowed);
        EXPECT_FALSE(scanner->scan_frame(renderer.get(), false));
        // -1 marks a scan that failed, where 0 would read as a clean frame.
        EXPECT_EQ(scanner->get_num_artifacts(), -1);
        EXPECT_FALSE(scanner->scan_frame_async(renderer.get(), false));
        // The budget belongs to the shared manager and would starve later tests. The checks above
        // are EXPECT and not ASSERT, so a failure there still reaches this line.
        textures.set_texture_budget(kiv::TextureMgr::unlimited);
        // Once the host has textures again the next capture takes the reference.
        ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
        EXPECT_EQ(scanner->get_num_artifacts(), 0);
        // The -1 of the failed scan must not have been added to the total.
        EXPECT_EQ(scanner->get_total_num_artifacts(), 0);
        EXPECT_TRUE(scanner->release_resources(renderer.get()));
        EXPECT_EQ(textures.live_texture_count(), before);
    }
}

}  // namespace
