// SPDX-License-Identifier: MIT
// Any GPU backend on its own: drawing gives the software backend's bytes in
// the framebuffer and in render targets, through every read-back; surfaces
// start cleared; renderers stay apart; sizes it cannot make fail with a
// reason.

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "gpu_backend.h"
#include "kiv/software_backend.h"

namespace kiv_test {

namespace {

using kiv::GradientDirection;
using kiv::ReadBackPath;
using kiv::RendererBackend;
using kiv::vec4u8;

constexpr vec4u8 red{250, 10, 10, 255};
// The four channels all differ, so a swapped channel order shows. Drawing stores the alpha of 1 as
// it is given and does not blend with it.
constexpr vec4u8 translucent{7, 128, 254, 1};

// The draw function is told the size of the surface because the same drawing runs on the
// framebuffer and on a target of another shape; positions at the far edges are worked out from it.
struct Drawing {
    const char* what;
    std::function<void(RendererBackend&, unsigned width, unsigned height)> draw;
};

const Drawing drawings[] = {
    {"clear", [](RendererBackend& b, unsigned, unsigned) { b.clear({1, 2, 3, 4}); }},
    {"clears, last wins",
     [](RendererBackend& b, unsigned, unsigned) {
         b.clear(red);
         b.clear({0, 255, 128, 0});
     }},
    {"rectangles clipped at every edge, empty and negative ones",
     [](RendererBackend& b, unsigned w, unsigned h) {
         const int width = static_cast<int>(w);
         const int height = static_cast<int>(h);
         b.clear({20, 40, 60, 255});
         // Clipping leaves columns 0 and 1 of rows 0 and 1: x runs from -3 up to, but not
         // including, 2, and y from -2 up to 2.
         b.fill_rect(-3, -2, 5, 4, red);
         // On the 13 x 7 framebuffer this leaves just columns 11 and 12 of row 6.
         b.fill_rect(width - 2, height - 1, 10, 10, translucent);
         b.fill_rect(1, 2, 3, 1, {255, 255, 255, 255});
         // From here on the rectangles are empty, negative or outside. Their colour is used
         // nowhere else in this drawing, so a stray one is easy to recognise in the reported
         // difference.
         b.fill_rect(2, 2, 0, 5, {9, 9, 9, 9});
         b.fill_rect(3, 3, -2, 2, {9, 9, 9, 9});
         b.fill_rect(width, 0, 4, 4, {9, 9, 9, 9});
         // INT_MIN + INT_MAX is -1, so this rectangle ends before the surface begins, although its
         // size is as large as an int allows.
         b.fill_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, {9, 9, 9, 9});
         // The right edge, x plus width, does not fit in an int. A sum made in int would overflow,
         // and could wrap round to a rectangle that seems to touch the surface.
         b.fill_rect(INT_MAX - 1, 1, INT_MAX, 1, {9, 9, 9, 9});
     }},
    {"pixels at the corners and outside",
     [](RendererBackend& b, unsigned w, unsigned h) {
         const int width = static_cast<int>(w);
         const int height = static_cast<int>(h);
         b.clear({0, 0, 0, 255});
         b.set_pixel(0, 0, red);
         b.set_pixel(width - 1, 0, {0, 255, 0, 255});
         b.set_pixel(0, height - 1, {0, 0, 255, 255});
         b.set_pixel(width - 1, height - 1, translucent);
         // In a buffer of rows, an unchecked write here would land just before the first pixel,
         // and the next one just after the last row.
         b.set_pixel(-1, 0, {9, 9, 9, 9});
         b.set_pixel(0, height, {9, 9, 9, 9});
     }},
    {"gradients both ways, rising and falling, clipped",
     [](RendererBackend& b, unsigned w, unsigned h) {
         const int width = static_cast<int>(w);
         const int height = static_cast<int>(h);
         b.clear({5, 5, 5, 255});
         // The colour steps count from the rectangle's own left edge, not from the visible part:
         // on a width of 13 the rectangle is 22 wide and the visible columns are steps 4 to 16 of
         // 21.
         b.fill_gradient(-4, 0, width + 9, height / 2, {0, 255, 3, 255}, {255, 0, 200, 0},
                         GradientDirection::horizontal);
         // The rectangle ends one row above the bottom edge. Row h - 2 is its last step and takes
         // the end colour, while the bottom row keeps what was there before.
         b.fill_gradient(1, -3, 3, height + 2, {200, 10, 255, 255}, {13, 250, 0, 17},
                         GradientDirection::vertical);
     }},
    {"gradients of one step and of a huge rectangle mostly off the surface",
     [](RendererBackend& b, unsigned w, unsigned h) {
         b.clear({5, 5, 5, 255});
         // With a length of one, the length less one is 0 and cannot be divided by. The two end
         // colours differ, so it also shows which of them a backend picks.
         b.fill_gradient(0, 0, 1, static_cast<int>(h), red, {0, 0, 0, 0}, GradientDirection::horizontal);
         b.fill_gradient(2, 0, static_cast<int>(w), 1, red, {0, 0, 0, 0}, GradientDirection::vertical);
         // Column 0 is step 1,000,000,000 of 1,999,999,999. That step times a channel difference
         // of 255 needs more than 32 bits, so narrow arithmetic gives other bytes.
         b.fill_gradient(-1'000'000'000, 1, 2'000'000'000, 2, {0, 0, 0, 0}, {255, 255, 255, 255},
                         GradientDirection::horizontal);
         b.fill_gradient(3, -2'000'000'000, 2, INT_MAX, {255, 1, 128, 255}, {0, 254, 127, 0},
                         GradientDirection::vertical);
     }},
};

// The path matters only together with into_target; the framebuffer has a single read-back, which
// draw_and_read calls without looking at the path.
struct ReadBack {
    const char* what;
    bool into_target;
    ReadBackPath path;
};

const ReadBack read_backs[] = {
    {"framebuffer", false, ReadBackPath::framebuffer},
    {"render target, first path", true, ReadBackPath::render_target},
    {"render target, second path", true, ReadBackPath::render_target_v2},
};

// Draws on `renderer`'s framebuffer or a new target of its own and reads it back.
kiv::Texture draw_and_read(kiv::Renderer& renderer, const Drawing& drawing, const ReadBack& read_back,
                           unsigned target_width, unsigned target_height) {
    RendererBackend& backend = renderer.backend();
    kiv::GpuRenderTarget* target = nullptr;
    if (read_back.into_target) target = renderer.create_render_target(target_width, target_height);
    // ASSERT_ macros cannot be used in a function that returns a value, so a missing target is
    // recorded here and the drawing carries on in the framebuffer, which a null draw target
    // selects.
    EXPECT_EQ(read_back.into_target, target != nullptr);
    backend.set_draw_target(target);
    const unsigned width = target != nullptr ? target->width() : backend.width();
    const unsigned height = target != nullptr ? target->height() : backend.height();
    drawing.draw(backend, width, height);
    // The renderer is used again for the next drawing, so it must not be left drawing into a
    // target that is about to be destroyed.
    backend.set_draw_target(nullptr);
    // A pixmap of another size than the source's, to be resized.
    kiv::Texture texture(2, 3, true);
    const bool read = target != nullptr ? renderer.read_render_target(*target, texture, read_back.path)
                                        : renderer.read_framebuffer(texture);
    EXPECT_TRUE(read);
    // The texture holds its own pixels by now, so the target can go before the texture is
    // returned.
    if (target != nullptr) renderer.destroy_render_target(target);
    return texture;
}

// One pair of renderers serves all the combinations, so a framebuffer drawing starts on top of the
// one before it. Each drawing in the list begins with a clear, which keeps the results independent
// of that order.
TEST_P(GpuDrawing, GivesTheSoftwareBackendsBytesThroughEveryReadBack) {
    // Odd sizes, and a target of another shape than the framebuffer, so a
    // row flipped, a stride or a width mixed up shows.
    constexpr unsigned width = 13;
    constexpr unsigned height = 7;
    constexpr unsigned target_width = 6;
    constexpr unsigned target_height = 9;
    KIV_GPU_RENDERER(gpu, width, height);
    auto software = kiv::make_software_renderer(width, height);
    for (const ReadBack& read_back : read_backs) {
        for (const Drawing& drawing : drawings) {
            SCOPED_TRACE(std::string(read_back.what) + ": " + drawing.what);
            const kiv::Texture expected = draw_and_read(*software, drawing, read_back, target_width, target_height);
            const kiv::Texture actual = draw_and_read(*gpu, drawing, read_back, target_width, target_height);
            // The size is also checked against the constants, because two backends that are wrong
            // in the same way would still agree with each other.
            EXPECT_EQ(actual.get_width(), read_back.into_target ? target_width : width);
            EXPECT_EQ(actual.get_height(), read_back.into_target ? target_height : height);
            EXPECT_EQ(pixmap_difference(actual, expected), "");
        }
    }
}

// Checked against fixed positions instead of the software backend. In a surface 3 wide, index 1 is
// (1, 0) and index 4 is (1, 1); a read-back from the bottom up would swap the two.
TEST_P(GpuDrawing, RowsRunTopToBottom) {
    KIV_GPU_RENDERER(gpu, 3, 2);
    kiv::RendererBackend& backend = gpu->backend();
    backend.clear({0, 0, 0, 255});
    backend.set_pixel(1, 0, red);
    kiv::Texture texture;
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(gpu.get()));
    ASSERT_EQ(texture.pixels().size(), 6U);
    EXPECT_EQ(texture.pixels()[1], red);
    EXPECT_EQ(texture.pixels()[4], (vec4u8{0, 0, 0, 255}));
}

// Nothing is drawn before the read-backs, so leftover memory in a new framebuffer or target would
// show as bytes other than zero.
TEST_P(GpuDrawing, NewSurfacesStartCleared) {
    KIV_GPU_RENDERER(gpu, 4, 3);
    kiv::Texture texture;
    ASSERT_TRUE(gpu->read_framebuffer(texture));
    kiv::Texture zero(4, 3, true);
    EXPECT_EQ(pixmap_difference(texture, zero), "");
    for (const ReadBackPath path : {ReadBackPath::render_target, ReadBackPath::render_target_v2}) {
        SCOPED_TRACE(static_cast<int>(path));
        kiv::GpuRenderTarget* target = gpu->create_render_target(5, 2);
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(gpu->read_render_target(*target, texture, path));
        kiv::Texture zero_target(5, 2, true);
        EXPECT_EQ(pixmap_difference(texture, zero_target), "");
        gpu->destroy_render_target(target);
    }
}

TEST_P(GpuDrawing, RenderersStayApart) {
    KIV_GPU_RENDERER(first, 6, 2);
    {
        KIV_GPU_RENDERER(second, 3, 3);
        first->backend().clear(red);
        second->backend().clear({0, 0, 255, 255});
        // The first renderer draws again after the second has been used. If drawing went to
        // whichever renderer was used last, this green pixel would turn up in the second one's
        // read-back.
        first->backend().fill_rect(0, 0, 1, 1, {0, 255, 0, 255});
        kiv::Texture texture;
        ASSERT_TRUE(second->read_framebuffer(texture));
        kiv::Texture blue(3, 3, true);
        for (vec4u8& pixel : blue.pixels()) pixel = {0, 0, 255, 255};
        EXPECT_EQ(pixmap_difference(texture, blue), "");
    }
    // The second renderer is gone; the first still draws and reads.
    first->backend().set_pixel(5, 1, {1, 1, 1, 1});
    kiv::Texture texture;
    ASSERT_TRUE(first->read_framebuffer(texture));
    kiv::Texture expected(6, 2, true);
    for (vec4u8& pixel : expected.pixels()) pixel = red;
    expected.pixels()[0] = {0, 255, 0, 255};
    // Index 11 is (5, 1) in a surface 6 wide, the pixel set after the second renderer had gone.
    expected.pixels()[11] = {1, 1, 1, 1};
    EXPECT_EQ(pixmap_difference(texture, expected), "");
    first.reset();

    // With every renderer gone, a new one sets its device up again.
    KIV_GPU_RENDERER(again, 2, 2);
    again->backend().clear(red);
    ASSERT_TRUE(again->read_framebuffer(texture));
    EXPECT_EQ(texture.pixels()[3], red);
}

// A host may keep a target's backend objects longer than the renderer. A
// target that frees them through its gone backend, or leaks them, shows only
// under ASan (the asan preset) or the Vulkan validation layer (the Vulkan
// tests turn it on); what every run sees is that the device is set up again
// for the next renderer, whoever let go of it last.
TEST_P(GpuDrawing, ATargetGivenBackAfterItsBackendStillGoesUnderTheSanitizersAndTheValidationLayer) {
    {
        KIV_GPU_RENDERER(gpu, 4, 4);
        // Asked of the backend directly, the target belongs to the caller through the unique_ptr.
        // The renderer's own create_render_target hands out a plain pointer that
        // destroy_render_target takes back.
        std::unique_ptr<kiv::GpuRenderTarget> target = gpu->backend().create_render_target(3, 3);
        ASSERT_NE(target, nullptr);
        gpu->backend().set_draw_target(target.get());
        gpu->backend().clear(red);
        gpu->backend().set_draw_target(nullptr);
        // This order is the point of the test: the renderer and its backend go first, and the
        // target still has to be released after them.
        gpu.reset();
        target.reset();
    }
    KIV_GPU_RENDERER(next, 2, 2);
    next->backend().clear(translucent);
    kiv::Texture texture;
    ASSERT_TRUE(next->read_framebuffer(texture));
    EXPECT_EQ(texture.pixels()[3], translucent);
}

TEST_P(GpuDrawing, SizesItCannotMakeFailWithAReason) {
    const std::pair<unsigned, unsigned> sizes[] = {{0, 5}, {5, 0}, {kiv::max_texture_dimension + 1, 1}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::string error;
        EXPECT_EQ(GetParam().make(width, height, error), nullptr);
        // The reason has to name the refused size as width x height, for example "0x5".
        EXPECT_NE(error.find(std::to_string(width) + "x" + std::to_string(height)), std::string::npos) << error;
    }
    KIV_GPU_RENDERER(gpu, 4, 4);
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " target");
        EXPECT_EQ(gpu->create_render_target(width, height), nullptr);
    }
}

}  // namespace

}  // namespace kiv_test
