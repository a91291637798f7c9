// SPDX-License-Identifier: MIT
// A host that derives from the scanner and overrides its operations: each
// operation reaches the ones it is built on through the interface, in a fixed
// order, so the host's overrides see every call.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "artifact_scanner.h"
#include "scanner_host.h"

namespace {

using kiv::ArtifactScannerInterface;
using kiv::Renderer;
using Names = std::vector<std::string>;

// Records every overridable operation it runs with how deeply it was nested
// in another one, then runs the scanner's own. With `keep_stats` its
// reset_stats keeps everything, as a host that counts across releases might.
class RecordingScanner : public kiv::ArtifactScanner {
public:
    bool keep_stats = false;

    // The operations called by the one the test called itself, in order.
    Names direct_calls() const {
        Names names;
        for (const Call& call : calls_)
            if (call.depth == 1) names.push_back(call.name);
        return names;
    }
    void forget_calls() { calls_.clear(); }

    bool release_resources(Renderer* renderer) override {
        return traced("release_resources", [&] { return ArtifactScanner::release_resources(renderer); });
    }
    bool scan_frame(Renderer* renderer, bool fast_scan) override {
        return traced("scan_frame", [&] { return ArtifactScanner::scan_frame(renderer, fast_scan); });
    }
    bool scan_frame_async(Renderer* renderer, bool fast_scan) override {
        return traced("scan_frame_async", [&] { return ArtifactScanner::scan_frame_async(renderer, fast_scan); });
    }
    int count_artifacts(kiv::Texture* texture, bool fast_scan) override {
        return traced("count_artifacts", [&] { return ArtifactScanner::count_artifacts(texture, fast_scan); });
    }
    bool start_async_scan(kiv::Texture* texture, bool fast_scan) override {
        return traced("start_async_scan", [&] { return ArtifactScanner::start_async_scan(texture, fast_scan); });
    }
    void reset() override {
        traced("reset", [&] { ArtifactScanner::reset(); });
    }
    void reset_stats() override {
        traced("reset_stats", [&] {
            if (!keep_stats) ArtifactScanner::reset_stats();
        });
    }
    void reset_reference() override {
        traced("reset_reference", [&] { ArtifactScanner::reset_reference(); });
    }
    void set_render_target(kiv::GpuRenderTarget* target) override {
        traced("set_render_target", [&] { ArtifactScanner::set_render_target(target); });
    }

private:
    struct Call {
        std::string name;
        int depth;
    };

    template <typename Operation>
    auto traced(const char* name, Operation operation) -> decltype(operation()) {
        calls_.push_back({name, depth_});
        ++depth_;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        return operation();
    }

    std::vector<Call> calls_;
    int depth_ = 0;
};

TEST(HostOverrides, EachOperationCallsTheOnesItIsBuiltOnThroughTheInterface) {
    struct Case {
        const char* what;
        std::function<void(ArtifactScannerInterface&, Renderer&)> call;
        Names calls;
    };
    const Case cases[] = {
        // Once the worker is ended: the statistics first, then the reference,
        // whatever the host's reset_stats does with it.
        {"release_resources", [](auto& s, Renderer& r) { s.release_resources(&r); }, {"reset_stats", "reset_reference"}},
        {"reset", [](auto& s, Renderer&) { s.reset(); }, {"reset_stats"}},
        {"reset_stats", [](auto& s, Renderer&) { s.reset_stats(); }, {"reset_reference"}},
        {"set_render_target", [](auto& s, Renderer&) { s.set_render_target(nullptr); }, {"reset_stats"}},
        {"scan_frame", [](auto& s, Renderer& r) { s.scan_frame(&r, false); }, {"count_artifacts"}},
        {"scan_frame_async", [](auto& s, Renderer& r) { s.scan_frame_async(&r, false); }, {"start_async_scan"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingScanner scanner;
        auto renderer = kiv_test::make_renderer(6, 2);
        ASSERT_TRUE(scanner.scan_frame(renderer.get(), false));  // bound, with a reference
        scanner.forget_calls();
        ArtifactScannerInterface& host_view = scanner;
        c.call(host_view, *renderer);
        EXPECT_EQ(scanner.direct_calls(), c.calls);
        scanner.stop_scan_thread();
        scanner.release_resources(renderer.get());
    }
}

TEST(HostOverrides, ReleaseForgetsTheReferenceEvenWhenTheHostKeepsItsStats) {
    RecordingScanner scanner;
    scanner.keep_stats = true;
    auto renderer = kiv_test::make_renderer(6, 2);
    ASSERT_TRUE(scanner.scan_frame(renderer.get(), false));
    kiv_test::draw_frame(*renderer, {4});
    ASSERT_TRUE(scanner.scan_frame(renderer.get(), false));
    ASSERT_EQ(scanner.get_num_artifacts(), 1);

    ASSERT_TRUE(scanner.release_resources(renderer.get()));
    // The reference texture is gone; the next capture must take a new one
    // from its own frame (so it reads as clean) rather than fail for want of it.
    ASSERT_TRUE(scanner.scan_frame(renderer.get(), false));
    EXPECT_EQ(scanner.get_num_artifacts(), 0);
    EXPECT_EQ(scanner.get_total_num_artifacts(), 1) << "the statistics the host kept";
    kiv_test::draw_frame(*renderer, {});
    ASSERT_TRUE(scanner.scan_frame(renderer.get(), false));
    EXPECT_EQ(scanner.get_num_artifacts(), 1) << "compared with the new reference";
    EXPECT_TRUE(scanner.release_resources(renderer.get()));
}

}  // namespace
