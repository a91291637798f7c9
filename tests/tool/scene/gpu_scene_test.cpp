// SPDX-License-Identifier: MIT
// The GPU stress scene on a GPU backend: the same picture every frame, not a
// flat one, and faults drawn into it on the GPU found exactly by the scanner
// through each read-back path.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "gpu_scene_test.h"

#include "kiv/software_backend.h"
#include "scanner_host.h"
#include "scene/gpu_scene.h"

namespace kiv_test {

namespace {

using artifact_scan::GpuScene;
using kiv::ReadBackPath;

// The fast scan cases below expect only even flat indices to be found. With an even width, those
// are the even columns of every row.
constexpr unsigned width = 64;
constexpr unsigned height = 40;

// The frame as the scanner would read it: the framebuffer, or the target
// through `path`.
kiv::Texture read(kiv::Renderer& renderer, kiv::GpuRenderTarget* target, ReadBackPath path) {
    kiv::Texture texture;
    // The path matters only for a render target; the framebuffer has a single way to be read.
    const bool read = target == nullptr ? renderer.read_framebuffer(texture)
                                        : renderer.read_render_target(*target, texture, path);
    // The fatal ASSERT macros need a function that returns void, so a failed read is recorded here
    // and the texture is still returned.
    EXPECT_TRUE(read);
    return texture;
}

TEST_P(GpuSceneTest, IsTheSamePictureEveryFrame) {
    KIV_GPU_RENDERER(gpu, width, height);
    std::string error;
    auto scene = GpuScene::create(gpu->backend(), error);
    ASSERT_NE(scene, nullptr) << error;
    // The target is 33 by 23, odd in both directions and unlike the 64 by 40 framebuffer, so a
    // scene that kept to the framebuffer's size would show.
    kiv::GpuRenderTarget* target = gpu->create_render_target(width / 2 + 1, height / 2 + 3);
    ASSERT_NE(target, nullptr);
    for (kiv::GpuRenderTarget* surface : {static_cast<kiv::GpuRenderTarget*>(nullptr), target}) {
        SCOPED_TRACE(surface == nullptr ? "framebuffer" : "render target");
        gpu->backend().set_draw_target(surface);
        scene->draw();
        const kiv::Texture first = read(*gpu, surface, ReadBackPath::render_target);
        // Noise over blended layers gives many colours; a broken shader or
        // blend gives a handful.
        std::set<std::uint32_t> colours;
        // Packing the four bytes into one integer gives the set a value it can order.
        for (const kiv::vec4u8 pixel : first.pixels()) colours.insert(std::bit_cast<std::uint32_t>(pixel));
        // For the framebuffer's 2560 pixels this asks for more than 640 colours, and for the
        // target's 759 pixels more than 189.
        EXPECT_GT(colours.size(), first.pixels().size() / 4);
        for (int frame = 1; frame < 4; ++frame) {
            SCOPED_TRACE(frame);
            // Whatever was there before, the scene is redrawn from scratch.
            gpu->backend().clear({255, 0, 0, 255});
            scene->draw();
            // The first picture of the target was read through the other path, so this also checks
            // that both paths return the same pixels.
            EXPECT_EQ(pixmap_difference(read(*gpu, surface, ReadBackPath::render_target_v2), first), "");
        }
    }
    gpu->backend().set_draw_target(nullptr);
}

// Distinct flat indices in increasing order, the same for the same seed.
std::vector<std::uint32_t> seeded_indices(std::uint32_t seed, std::size_t count, std::uint32_t pixel_count) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::uint32_t> pick(0, pixel_count - 1);
    // The set drops repeated picks and sorts the rest. The count must not exceed the number of
    // pixels, or the loop below could never fill it; the largest request here is 28 out of 2560.
    std::set<std::uint32_t> indices;
    while (indices.size() < count) indices.insert(pick(generator));
    return {indices.begin(), indices.end()};
}

// A clean frame is scanned first as the reference. Four rounds of faults follow on the same
// scanner, so the counts for one frame and the running total are both checked, and a last clean
// frame must give zero.
TEST_P(GpuSceneTest, FaultsDrawnOnTheGpuAreFoundExactly) {
    struct Source {
        const char* what;
        bool into_target;
        kiv::KIV_API3D api_type;
    };
    const Source sources[] = {
        {"framebuffer", false, kiv::KIV_API3D_OPENGL},
        {"render target as OpenGL", true, kiv::KIV_API3D_OPENGL},
        {"render target as Vulkan", true, kiv::KIV_API3D_VULKAN},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        KIV_GPU_RENDERER(gpu, width, height);
        std::string error;
        auto scene = GpuScene::create(gpu->backend(), error, 4);
        ASSERT_NE(scene, nullptr) << error;
        gpu->set_api_type(source.api_type);
        // A null target means the framebuffer, for the scanner, the draw target and the read-back
        // alike. All three must name the same surface, or the scan would miss the faults.
        kiv::GpuRenderTarget* target = source.into_target ? gpu->create_render_target(width, height) : nullptr;
        ScannerHandle scanner;
        scanner->set_render_target(target);
        gpu->backend().set_draw_target(target);

        scene->draw();
        const kiv::Texture clean = read(*gpu, target, ReadBackPath::render_target);
        ASSERT_TRUE(scanner->scan_frame(gpu.get(), false));  // the reference

        int total = 0;
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(seed);
            const auto faults = seeded_indices(seed, seed * 7, width * height);
            // Seeds 1 and 3 scan every pixel, while seeds 2 and 4 use the fast scan.
            const bool fast_scan = seed % 2 == 0;
            // The scene is redrawn before the faults because they invert what is there; without
            // this, the last round's faults would stay in the picture.
            scene->draw();
            scene->draw_faults(faults);
            ASSERT_TRUE(scanner->scan_frame(gpu.get(), fast_scan));

            const auto counted = std::count_if(faults.begin(), faults.end(),
                                               [&](std::uint32_t index) { return !fast_scan || index % 2 == 0; });
            EXPECT_EQ(scanner->get_num_artifacts(), counted);
            total += static_cast<int>(counted);
            EXPECT_EQ(scanner->get_total_num_artifacts(), total);
            // The indices are sorted, so the first one the scan covers is the artifact whose
            // position is expected. Index 130, for example, is x = 130 % 64 = 2 and y = 130 / 64 =
            // 2.
            const auto first = std::find_if(faults.begin(), faults.end(),
                                            [&](std::uint32_t index) { return !fast_scan || index % 2 == 0; });
            if (first != faults.end()) {
                EXPECT_EQ(scanner->get_artifact_x(), static_cast<int>(*first % width));
                EXPECT_EQ(scanner->get_artifact_y(), static_cast<int>(*first / width));
            }

            // The faulty pixels carry the tool's fault colour, and only they changed.
            kiv::Texture expected = clean;
            for (const std::uint32_t index : faults) {
                kiv::vec4u8& pixel = expected.pixels()[index];
                // XOR with 0xff inverts a colour byte, so 20 becomes 235, while alpha stays as it
                // was.
                pixel = {static_cast<std::uint8_t>(pixel.x ^ 0xff), static_cast<std::uint8_t>(pixel.y ^ 0xff),
                         static_cast<std::uint8_t>(pixel.z ^ 0xff), pixel.w};
            }
            // The whole picture is compared, so in fast rounds the faults at odd indices must be
            // drawn too, although the scan does not count them.
            EXPECT_EQ(pixmap_difference(read(*gpu, target, ReadBackPath::render_target_v2), expected), "");
        }
        // A clean frame again: nothing found.
        scene->draw();
        ASSERT_TRUE(scanner->scan_frame(gpu.get(), false));
        EXPECT_EQ(scanner->get_num_artifacts(), 0);
        gpu->backend().set_draw_target(nullptr);
        EXPECT_TRUE(scanner->release_resources(gpu.get()));
    }
}

TEST_P(GpuSceneTest, FaultsInvertEachDistinctPixelOnceAndKeepAlpha) {
    constexpr unsigned small_width = 5;
    constexpr unsigned small_height = 3;
    KIV_GPU_RENDERER(gpu, small_width, small_height);
    std::string error;
    auto scene = GpuScene::create(gpu->backend(), error, 1);
    ASSERT_NE(scene, nullptr) << error;
    kiv::GpuRenderTarget* target = gpu->create_render_target(small_width, small_height);
    ASSERT_NE(target, nullptr);
    constexpr kiv::vec4u8 background{20, 40, 255, 77};
    // Each colour byte is 255 minus the background's, and alpha stays 77.
    constexpr kiv::vec4u8 inverted{235, 215, 0, 77};
    // The surface has 15 pixels, so 14 is the last valid index. Inverting pixel 6 twice would
    // bring the background back, which the expected picture would reveal.
    const std::vector<std::uint32_t> indices = {14, 0, 6, 6, 15, 1'000'000};  // 6 twice; 15 and on are outside
    for (kiv::GpuRenderTarget* surface : {static_cast<kiv::GpuRenderTarget*>(nullptr), target}) {
        SCOPED_TRACE(surface == nullptr ? "framebuffer" : "render target");
        gpu->backend().set_draw_target(surface);
        gpu->backend().clear(background);
        scene->draw_faults(indices);
        gpu->backend().set_draw_target(nullptr);
        kiv::Texture expected(small_width, small_height, true);
        for (kiv::vec4u8& pixel : expected.pixels()) pixel = background;
        for (const std::uint32_t index : {0U, 6U, 14U}) expected.pixels()[index] = inverted;
        EXPECT_EQ(pixmap_difference(read(*gpu, surface, ReadBackPath::render_target), expected), "");
    }
}

TEST(GpuScene, NeedsAGpuRenderer) {
    auto software = kiv::make_software_renderer(4, 4);
    std::string error;
    // Creation on the software backend returns null and explains itself through the error string.
    EXPECT_EQ(GpuScene::create(software->backend(), error), nullptr);
    EXPECT_NE(error.find("needs the opengl or the vulkan renderer, not software"), std::string::npos) << error;
}

}  // namespace

}  // namespace kiv_test
