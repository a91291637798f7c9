// SPDX-License-Identifier: MIT
// The scanner, loaded as a module, over a GPU backend: the same counts and
// positions as over the software backend for the same frames, from the
// framebuffer and from render targets through the read-back path the API
// type picks, in synchronous and asynchronous scans.

#include <gtest/gtest.h>

#include "gpu_backend.h"
#include "kiv/software_backend.h"
#include "scanner_host.h"

namespace kiv_test {

namespace {

using kiv::ReadBackPath;

constexpr unsigned width = 11;
constexpr unsigned height = 6;

// Marks of each frame; the first is the clean reference.
const std::vector<std::vector<std::uint32_t>> frames = {
    {}, {0}, {65}, {}, {3, 4, 5, 40, 41}, {10, 11, 21, 22, 33, 44, 55, 64}, {}, {7},
};

struct Source {
    const char* what;
    bool into_target;
    kiv::KIV_API3D api_type;
    ReadBackPath expected_path;
};

const Source sources[] = {
    {"framebuffer", false, kiv::KIV_API3D_OPENGL, ReadBackPath::framebuffer},
    {"render target as OpenGL", true, kiv::KIV_API3D_OPENGL, ReadBackPath::render_target},
    {"render target as Vulkan", true, kiv::KIV_API3D_VULKAN, ReadBackPath::render_target_v2},
};

enum class Mode { sync_full, sync_fast, async_full };

struct ScanRun {
    std::vector<Results> results;  // after each frame
    std::uint64_t read_backs[3] = {};
};

// Scans every frame of `frames` on `renderer` as `source` says, the results
// after each; asynchronous results are those of the hand-over before.
ScanRun scan_frames(kiv::Renderer& renderer, const Source& source, Mode mode) {
    ScannerHandle scanner;
    renderer.set_api_type(source.api_type);
    kiv::GpuRenderTarget* target = source.into_target ? renderer.create_render_target(width, height) : nullptr;
    EXPECT_EQ(source.into_target, target != nullptr);
    scanner->set_render_target(target);
    ScanRun run;
    for (const auto& marks : frames) {
        kiv_test::draw_frame(renderer, marks, target);
        if (mode == Mode::async_full)
            EXPECT_TRUE(kiv_test::hand_over(*scanner, renderer, false));
        else
            EXPECT_TRUE(scanner->scan_frame(&renderer, mode == Mode::sync_fast));
        run.results.push_back(kiv_test::results_of(*scanner));
    }
    EXPECT_TRUE(scanner->release_resources(&renderer));
    if (target != nullptr) renderer.destroy_render_target(target);
    for (const ReadBackPath path : {ReadBackPath::framebuffer, ReadBackPath::render_target,
                                    ReadBackPath::render_target_v2})
        run.read_backs[static_cast<int>(path)] = renderer.read_back_count(path);
    return run;
}

TEST_P(GpuScan, GivesTheSoftwareBackendsResults) {
    const std::pair<const char*, Mode> modes[] = {
        {"sync full", Mode::sync_full}, {"sync fast", Mode::sync_fast}, {"async full", Mode::async_full}};
    for (const Source& source : sources) {
        for (const auto& [mode_name, mode] : modes) {
            SCOPED_TRACE(std::string(source.what) + ", " + mode_name);
            KIV_GPU_RENDERER(gpu, width, height);
            auto software = kiv::make_software_renderer(width, height);
            const ScanRun expected = scan_frames(*software, source, mode);
            const ScanRun actual = scan_frames(*gpu, source, mode);
            EXPECT_EQ(actual.results, expected.results);
            // The frames do have artifacts for the scanner to find.
            EXPECT_GT(expected.results.back().total, 0);
            // Every frame was read through the path the API type picks, and
            // through no other.
            for (int path = 0; path < 3; ++path) {
                SCOPED_TRACE(path);
                const std::uint64_t wanted = path == static_cast<int>(source.expected_path) ? frames.size() : 0;
                EXPECT_EQ(actual.read_backs[path], wanted);
            }
        }
    }
}

TEST_P(GpuScan, FindsTheFirstArtifactWhereTheSoftwareBackendDoes) {
    // One marked pixel at every position in turn: a flipped or shifted
    // read-back would report another position or none.
    KIV_GPU_RENDERER(gpu, width, height);
    ScannerHandle scanner;
    kiv_test::draw_frame(*gpu, {});
    ASSERT_TRUE(scanner->scan_frame(gpu.get(), false));
    for (std::uint32_t index = 0; index < width * height; ++index) {
        SCOPED_TRACE(index);
        kiv_test::draw_frame(*gpu, {index});
        ASSERT_TRUE(scanner->scan_frame(gpu.get(), false));
        EXPECT_EQ(scanner->get_num_artifacts(), 1);
        EXPECT_EQ(scanner->get_artifact_x(), static_cast<int>(index % width));
        EXPECT_EQ(scanner->get_artifact_y(), static_cast<int>(index / width));
    }
    EXPECT_TRUE(scanner->release_resources(gpu.get()));
}

}  // namespace

}  // namespace kiv_test
