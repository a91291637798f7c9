// The GPU stress scene: the same picture every frame, not a flat one, and
// faults drawn into it on the GPU found exactly by the scanner through each
// read-back path.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "gpu_scene.h"
#include "kiv/software_backend.h"
#include "opengl_test_support.h"
#include "scanner_host.h"

namespace {

using artifact_scan::GpuScene;
using kiv::ReadBackPath;
using kiv_test::pixmap_difference;
using kiv_test::ScannerHandle;

// 64 by 40 gives 2560 pixels, so flat indices in this file run from 0 to 2559 in rows of 64.
constexpr unsigned width = 64;
constexpr unsigned height = 40;

// The frame as the scanner would read it: the framebuffer, or the target
// through `path`.
kiv::Texture read(kiv::Renderer& renderer, kiv::GpuRenderTarget* target, ReadBackPath path) {
    kiv::Texture texture;
    // A null target selects the framebuffer, and `path` is then not used.
    const bool read = target == nullptr ? renderer.read_framebuffer(texture)
                                        : renderer.read_render_target(*target, texture, path);
    // A fatal ASSERT needs a function returning void, so a failed read is recorded here and the
    // caller goes on with whatever the texture holds.
    EXPECT_TRUE(read);
    return texture;
}

TEST(GpuScene, IsTheSamePictureEveryFrame) {
    KIV_OPENGL_RENDERER(opengl, width, height);
    std::string error;
    auto scene = GpuScene::create(opengl->backend(), error);
    ASSERT_NE(scene, nullptr) << error;
    // 33 by 23: odd, and different from the framebuffer, so the second round has the same scene
    // object draw at another size.
    kiv::GpuRenderTarget* target = opengl->create_render_target(width / 2 + 1, height / 2 + 3);
    ASSERT_NE(target, nullptr);
    for (kiv::GpuRenderTarget* surface : {static_cast<kiv::GpuRenderTarget*>(nullptr), target}) {
        SCOPED_TRACE(surface == nullptr ? "framebuffer" : "render target");
        // draw() takes no target. It draws into the one set on the backend, as does the clear
        // below.
        opengl->backend().set_draw_target(surface);
        scene->draw();
        const kiv::Texture first = read(*opengl, surface, ReadBackPath::render_target);
        // Noise over blended layers gives many colours; a broken shader or
        // blend gives a handful.
        std::set<std::uint32_t> colours;
        // The four channels become one integer key, so the set counts distinct colours with alpha
        // included.
        for (const kiv::vec4u8 pixel : first.pixels()) colours.insert(std::bit_cast<std::uint32_t>(pixel));
        // More than 640 colours are needed for the framebuffer's 2560 pixels, and more than 189
        // for the target's 759.
        EXPECT_GT(colours.size(), first.pixels().size() / 4);
        for (int frame = 1; frame < 4; ++frame) {
            SCOPED_TRACE(frame);
            // Whatever was there before, the scene is redrawn from scratch.
            opengl->backend().clear({255, 0, 0, 255});
            scene->draw();
            // An empty string means no difference. For the render target the first frame was read
            // through the other path, so this also checks that both paths return the same pixels.
            EXPECT_EQ(pixmap_difference(read(*opengl, surface, ReadBackPath::render_target_v2), first), "");
        }
    }
    opengl->backend().set_draw_target(nullptr);
}

// Distinct flat indices in increasing order, the same for the same seed.
std::vector<std::uint32_t> seeded_indices(std::uint32_t seed, std::size_t count, std::uint32_t pixel_count) {
    // The generator's output is fixed by the standard but the distribution's is not, so another
    // standard library may pick other indices.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::uint32_t> pick(0, pixel_count - 1);
    // The set drops duplicates and sorts. `count` must not exceed `pixel_count`, or the loop could
    // never gather enough values and would not end.
    std::set<std::uint32_t> indices;
    while (indices.size() < count) indices.insert(pick(generator));
    return {indices.begin(), indices.end()};
}

TEST(GpuScene, FaultsDrawnOnTheGpuAreFoundExactly) {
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
    // Each source gets its own renderer, scene and scanner, so the reference and the running total
    // start afresh.
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        KIV_OPENGL_RENDERER(opengl, width, height);
        std::string error;
        auto scene = GpuScene::create(opengl->backend(), error, 4);
        ASSERT_NE(scene, nullptr) << error;
        opengl->set_api_type(source.api_type);
        kiv::GpuRenderTarget* target = source.into_target ? opengl->create_render_target(width, height) : nullptr;
        ScannerHandle scanner;
        // The scanner's render target and the backend's draw target are set separately and must be
        // the same surface, or the scanner would read one the scene is not drawn on.
        scanner->set_render_target(target);
        opengl->backend().set_draw_target(target);

        scene->draw();
        const kiv::Texture clean = read(*opengl, target, ReadBackPath::render_target);
        // This has to run while the scene is still free of faults, since the scans below are
        // compared with it.
        ASSERT_TRUE(scanner->scan_frame(opengl.get(), false));  // the reference

        int total = 0;
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(seed);
            // Seeds 1 to 4 give 7, 14, 21 and 28 faults.
            const auto faults = seeded_indices(seed, seed * 7, width * height);
            const bool fast_scan = seed % 2 == 0;
            // Redrawing removes the previous seed's faults. Without it they would still be there
            // and break the exact counts.
            scene->draw();
            scene->draw_faults(faults);
            ASSERT_TRUE(scanner->scan_frame(opengl.get(), fast_scan));

            // A fast scan sees even indices only: faults at 3, 10 and 12 count as 2 with the first
            // at 10, while a full scan counts 3 with the first at 3.
            const auto counted = std::count_if(faults.begin(), faults.end(),
                                               [&](std::uint32_t index) { return !fast_scan || index % 2 == 0; });
            EXPECT_EQ(scanner->get_num_artifacts(), counted);
            total += static_cast<int>(counted);
            // The per-scan count starts again with every scan, while the total adds up over all
            // four seeds.
            EXPECT_EQ(scanner->get_total_num_artifacts(), total);
            const auto first = std::find_if(faults.begin(), faults.end(),
                                            [&](std::uint32_t index) { return !fast_scan || index % 2 == 0; });
            // In a fast scan all the faults might have odd indices, leaving no first position to
            // check.
            if (first != faults.end()) {
                // Index 130 in rows of 64 is x = 130 % 64 = 2 and y = 130 / 64 = 2.
                EXPECT_EQ(scanner->get_artifact_x(), static_cast<int>(*first % width));
                EXPECT_EQ(scanner->get_artifact_y(), static_cast<int>(*first / width));
            }

            // The faulty pixels carry the tool's fault colour, and only they changed.
            kiv::Texture expected = clean;
            // Every fault is applied, odd ones in a fast round too, because the picture shows what
            // was drawn and not what the scan counted.
            for (const std::uint32_t index : faults) {
                kiv::vec4u8& pixel = expected.pixels()[index];
                // The exclusive or inverts each colour channel, 10 becoming 245, and leaves alpha
                // as it was.
                pixel = {static_cast<std::uint8_t>(pixel.x ^ 0xff), static_cast<std::uint8_t>(pixel.y ^ 0xff),
                         static_cast<std::uint8_t>(pixel.z ^ 0xff), pixel.w};
            }
            EXPECT_EQ(pixmap_difference(read(*opengl, target, ReadBackPath::render_target_v2), expected), "");
        }
        // A clean frame again: nothing found.
        scene->draw();
        ASSERT_TRUE(scanner->scan_frame(opengl.get(), false));
        EXPECT_EQ(scanner->get_num_artifacts(), 0);
        opengl->backend().set_draw_target(nullptr);
        EXPECT_TRUE(scanner->release_resources(opengl.get()));
    }
}

TEST(GpuScene, NeedsTheOpenGlBackend) {
    auto software = kiv::make_software_renderer(4, 4);
    std::string error;
    // On another backend create returns null and puts the reason in `error`.
    EXPECT_EQ(GpuScene::create(software->backend(), error), nullptr);
    EXPECT_NE(error.find("needs the opengl renderer"), std::string::npos) << error;
}

}  // namespace
