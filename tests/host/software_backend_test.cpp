// SPDX-License-Identifier: MIT
// The software renderer: drawing, clipping, gradients, swapping in a picture,
// render targets and the read-backs into a texture, with their observer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kiv/software_backend.h"
#include "kiv/texture.h"
#include "scanner_host.h"

namespace {

// Expected values follow from the geometry: pixels are stored row by row, so (x, y) sits at index
// y * width + x. The checks run in sequence on one framebuffer, and later ones rely on what
// earlier drawing left behind, so the steps cannot be reordered.
TEST(SoftwareRenderer, DrawsClippedShapesAndGradients) {
    auto renderer = kiv::make_software_renderer(4, 3);
    ASSERT_NE(renderer, nullptr);
    kiv::RendererBackend& backend = renderer->backend();
    const kiv::vec4u8 black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255};
    backend.clear(black);
    backend.fill_rect(2, 1, 10, 10, white);  // clipped at the right and bottom
    backend.fill_rect(-5, -5, 6, 6, red);    // only (0, 0) is inside
    backend.set_pixel(100, 100, red);        // outside: ignored
    kiv::Texture frame;
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    ASSERT_EQ(frame.get_width(), 4u);
    ASSERT_EQ(frame.get_height(), 3u);
    const auto p = frame.pixels();
    // On the 4 x 3 surface the white rectangle is cut to columns 2 and 3 of rows 1 and 2, which
    // are indices 6, 7, 10 and 11. The red one spans -5 to 0 on both axes, so it reaches index 0
    // alone.
    const kiv::vec4u8 expected[] = {red, black, black, black, black, black, white, white, black, black, white, white};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(p[i], expected[i]) << "pixel " << i;

    // Both end colours are reached exactly, so four columns make three steps: column 1 is a third
    // of the way, giving 30 / 3 = 10, 60 / 3 = 20, 90 / 3 = 30 and 255 / 3 = 85. Alpha is
    // interpolated like the colours and the result replaces the old pixel without blending, which
    // is why index 0 is no longer red.
    backend.fill_gradient(0, 0, 4, 3, {0, 0, 0, 0}, {30, 60, 90, 255}, kiv::GradientDirection::horizontal);
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(frame.pixels()[0], (kiv::vec4u8{0, 0, 0, 0}));
    EXPECT_EQ(frame.pixels()[1], (kiv::vec4u8{10, 20, 30, 85}));
    EXPECT_EQ(frame.pixels()[3], (kiv::vec4u8{30, 60, 90, 255}));
    EXPECT_EQ(frame.pixels()[11], (kiv::vec4u8{30, 60, 90, 255}));
    EXPECT_EQ(frame.pixels()[9], (kiv::vec4u8{10, 20, 30, 85})) << "every row alike";

    // Vertical, and starting above the surface: the visible rows are steps 1 to 3 of 4.
    backend.fill_gradient(1, -1, 2, 4, {0, 0, 0, 0}, {30, 60, 90, 255}, kiv::GradientDirection::vertical);
    // Clipping must not restart the gradient. Row -1 takes the start colour unseen, so row 0 is
    // already one third along. Columns 0 and 3 lie outside the rectangle and still hold the
    // horizontal gradient's end colours.
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(frame.pixels()[0], (kiv::vec4u8{0, 0, 0, 0})) << "left of the rectangle: untouched";
    EXPECT_EQ(frame.pixels()[1], (kiv::vec4u8{10, 20, 30, 85}));
    // Index 6 is column 2 of row 1, two thirds of the way: 20, 40, 60 and 170.
    EXPECT_EQ(frame.pixels()[6], (kiv::vec4u8{20, 40, 60, 170}));
    EXPECT_EQ(frame.pixels()[10], (kiv::vec4u8{30, 60, 90, 255}));
    EXPECT_EQ(frame.pixels()[3], (kiv::vec4u8{30, 60, 90, 255})) << "right of the rectangle: untouched";
}

// The target (3 x 5) and the framebuffer (8 x 2) differ in size and colour, so a read from the
// wrong surface, or a pixmap left at its old size, shows at once.
TEST(SoftwareRenderer, ReadBacksSizeThePixmapAndCountTheirPath) {
    auto renderer = kiv::make_software_renderer(8, 2);
    kiv::GpuRenderTarget* target = renderer->create_render_target(3, 5);
    ASSERT_NE(target, nullptr);
    renderer->backend().set_draw_target(target);
    renderer->backend().clear(kiv_test::marked);
    // A null draw target sends drawing back to the framebuffer. Without this the next clear would
    // overwrite the target's marked pixels.
    renderer->backend().set_draw_target(nullptr);
    renderer->backend().clear(kiv_test::background);

    kiv::Texture texture;
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), target, 0));
    EXPECT_EQ(texture.get_width(), 3u);
    EXPECT_EQ(texture.get_height(), 5u);
    // Index 14 is the last of 3 * 5 pixels, so the read-back has to reach the far corner.
    EXPECT_EQ(texture.pixels()[14], kiv_test::marked);
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target_v2(renderer.get(), target, 0));
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(texture.get_width(), 8u);
    EXPECT_EQ(texture.pixels()[15], kiv_test::background);

    // The two render target calls deliver the same surface but are counted apart, each under its
    // own path.
    EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::framebuffer), 1u);
    EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::render_target), 1u);
    EXPECT_EQ(renderer->read_back_count(kiv::ReadBackPath::render_target_v2), 1u);
}

// The swap exchanges storage with the caller's vector: the vector goes in holding the new picture
// and comes out holding the previous framebuffer. A refused swap must leave both sides as they
// were.
TEST(SoftwareRenderer, ASwappedInPictureBecomesTheFramebufferAndSwapsBack) {
    kiv::Renderer renderer(std::make_unique<kiv::SoftwareBackend>(4, 4));
    auto& backend = static_cast<kiv::SoftwareBackend&>(renderer.backend());
    backend.clear(kiv_test::background);
    std::vector<kiv::vec4u8> picture(6);
    // The first channel numbers the pixels, so a changed order would be noticed as well as a
    // changed colour.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = {static_cast<std::uint8_t>(i), 1, 2, 3};
    const std::vector<kiv::vec4u8> original = picture;
    kiv::Texture frame;

    struct Refused {
        const char* what;
        unsigned width, height;
    };
    // The size has to be non-zero, within the maximum dimension and equal to the vector's pixel
    // count. The last case asks for 3 * 3 = 9 pixels from a vector of 6.
    const Refused refused[] = {{"no width", 0, 6}, {"too tall", 1, kiv::max_texture_dimension + 1}, {"3 x 3 of 6 pixels", 3, 3}};
    for (const Refused& test : refused) {
        SCOPED_TRACE(test.what);
        EXPECT_FALSE(backend.swap_framebuffer(test.width, test.height, picture));
        EXPECT_EQ(picture, original);
        ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
        EXPECT_EQ(frame.get_width(), 4u) << "unchanged";
        EXPECT_EQ(frame.pixels()[15], kiv_test::background) << "unchanged";
    }

    // Drawing into a render target does not redirect the swap.
    backend.set_draw_target(renderer.create_render_target(2, 2));
    ASSERT_TRUE(backend.swap_framebuffer(3, 2, picture));
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
    EXPECT_EQ(frame.get_width(), 3u);
    EXPECT_EQ(frame.get_height(), 2u);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), frame.pixels().begin(), frame.pixels().end()));
    // The vector went in with 6 pixels and returns with 4 * 4 = 16, so a caller must not assume
    // that its size survives the swap.
    EXPECT_EQ(picture, std::vector<kiv::vec4u8>(16, kiv_test::background)) << "the old framebuffer, handed back";

    // The dimensions are given again because the vector carries only a pixel count. The 16 pixels
    // fit 4 x 4, and the picture comes back in exchange.
    ASSERT_TRUE(backend.swap_framebuffer(4, 4, picture));
    EXPECT_EQ(picture, original);
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
    EXPECT_EQ(frame.get_width(), 4u);
    EXPECT_EQ(frame.pixels()[15], kiv_test::background);
}

// Lending is checked by address: the texture points at the picture's own memory. That memory
// belongs to the vectors, which are declared before the texture and so outlive it.
TEST(SoftwareRenderer, ALendingReadBackShowsTheSwappedInPicturesWithoutCopying) {
    kiv::Renderer renderer(std::make_unique<kiv::SoftwareBackend>(2, 2));
    auto& backend = static_cast<kiv::SoftwareBackend&>(renderer.backend());
    backend.set_lend_framebuffer(true);
    std::vector<kiv::vec4u8> first(6, kiv_test::marked), second(6, kiv_test::background);
    const kiv::vec4u8* const first_pixels = first.data();
    kiv::Texture frame(3, 2, true);
    for (std::vector<kiv::vec4u8>* picture : {&first, &second}) {
        const kiv::vec4u8* const pixels = picture->data();
        ASSERT_TRUE(backend.swap_framebuffer(3, 2, *picture));
        ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
        // Swapping back returns the same allocation to the vector, so the texture's pointer stays
        // good even though the picture is no longer the framebuffer.
        ASSERT_TRUE(backend.swap_framebuffer(2, 2, *picture));
        EXPECT_EQ(picture->data(), pixels) << "the picture came back";
        EXPECT_EQ(frame.pixels().data(), pixels) << "lent, not copied";
        EXPECT_EQ(frame.get_pixmap_u8_ptr(), reinterpret_cast<unsigned char*>(picture->data()));
        EXPECT_EQ(frame.pixels().size(), 6u);
        EXPECT_EQ(frame.get_width(), 3u);
    }
    EXPECT_EQ(first.data(), first_pixels);
    // A read-back without lending, or a resize, gives the texture its own pixmap again.
    backend.set_lend_framebuffer(false);
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
    EXPECT_NE(frame.pixels().data(), backend.framebuffer().data());
    // The framebuffer is 2 x 2 again after the last swap, hence 4 pixels, now held in the
    // texture's own copy.
    EXPECT_EQ(frame.pixels().size(), 4u);
    frame.lend_pixmap(3, 2, second.data());
    // Resizing has to allocate even though one pixel would fit in the lent memory, because writes
    // to the resized pixmap must not land in the lender's vector.
    const kiv::vec4u8* const own = frame.resize_pixmap(1, 1);
    EXPECT_EQ(frame.pixels().data(), own);
    EXPECT_NE(own, second.data());
}

// Destroying the current draw target also clears the backend's pointer to it, since later drawing
// would otherwise go to a target that no longer exists. Destroying null is refused with false.
TEST(SoftwareRenderer, GivingBackTheDrawTargetReturnsDrawingToTheFramebuffer) {
    auto renderer = kiv::make_software_renderer(2, 1);
    kiv::GpuRenderTarget* target = renderer->create_render_target(4, 4);
    kiv::GpuRenderTarget* other = renderer->create_render_target(4, 4);
    renderer->backend().set_draw_target(target);
    EXPECT_FALSE(renderer->destroy_render_target(nullptr));
    EXPECT_TRUE(renderer->destroy_render_target(other));
    EXPECT_EQ(renderer->backend().draw_target(), target) << "another target's end changes nothing";
    EXPECT_TRUE(renderer->destroy_render_target(target));
    EXPECT_EQ(renderer->backend().draw_target(), nullptr);
    renderer->backend().clear(kiv_test::marked);
    kiv::Texture frame;
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(frame.pixels()[1], kiv_test::marked);
}

TEST(SoftwareRenderer, AHostCanWriteItsFramesStraightIntoTheFramebuffer) {
    auto backend = std::make_unique<kiv::SoftwareBackend>(3, 2);
    // The span is taken before the backend moves into the renderer. Moving a unique_ptr hands over
    // the pointer and leaves the object in place, so the span still views the framebuffer. A
    // swap_framebuffer call exchanges that storage, so a span taken earlier would no longer view
    // the current frame.
    const std::span<kiv::vec4u8> framebuffer = backend->framebuffer();
    ASSERT_EQ(framebuffer.size(), 6u);
    kiv::Renderer renderer(std::move(backend));
    std::fill(framebuffer.begin(), framebuffer.end(), kiv_test::background);
    framebuffer[4] = kiv_test::marked;  // column 1 of the second row
    kiv::Texture frame;
    ASSERT_TRUE(frame.update_pixmap_rgba_u8_from_framebuffer(&renderer));
    const kiv::vec4u8 expected[] = {kiv_test::background, kiv_test::background, kiv_test::background,
                                    kiv_test::background, kiv_test::marked,     kiv_test::background};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(frame.pixels()[i], expected[i]) << "pixel " << i;
}

// The texture is 1 x 1 while the foreign target is 6 x 6, so a read-back that resized before
// checking its arguments would show in the width.
TEST(SoftwareRenderer, FailedReadBacksLeaveTheTextureAsItWas) {
    auto renderer = kiv::make_software_renderer(2, 2);
    auto other = kiv::make_software_renderer(2, 2);
    kiv::GpuRenderTarget* foreign_target = other->create_render_target(6, 6);
    kiv::Texture texture(1, 1, true);
    texture.pixels()[0] = kiv_test::marked;

    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_framebuffer(nullptr));
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(nullptr, foreign_target, 0));
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), nullptr, 0));
    // A target can be read only through the renderer that created it.
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target_v2(renderer.get(), foreign_target, 0));
    // Here renderer and target belong together, so the final argument of 1 is what gets refused.
    // The successful reads in these tests pass 0.
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(other.get(), foreign_target, 1));
    EXPECT_EQ(texture.get_width(), 1u);
    EXPECT_EQ(texture.pixels()[0], kiv_test::marked);

    EXPECT_EQ(kiv::make_software_renderer(0, 4), nullptr);
    EXPECT_EQ(renderer->create_render_target(0, 1), nullptr);
}

// Notes each read-back the renderer reports: its path and the pixel it
// delivered first, read while the destination is still valid.
class ReadBackLog final : public kiv::ReadBackObserver {
public:
    // The call comes once the pixels are delivered, so the destination already has its new size
    // and contents.
    void frame_read_back(kiv::ReadBackPath path, const kiv::Texture& destination) override {
        seen.push_back({path, destination.get_width(), destination.pixels()[0]});
    }
    // Values are copied out because the test reuses one texture for each read-back, and a kept
    // reference would show only the latest frame.
    struct Seen {
        kiv::ReadBackPath path;
        unsigned width;
        kiv::vec4u8 first_pixel;
    };
    std::vector<Seen> seen;
};

TEST(SoftwareRenderer, AnObserverSeesEverySuccessfulReadBackWithItsPixels) {
    auto renderer = kiv::make_software_renderer(4, 1);
    auto other = kiv::make_software_renderer(2, 2);
    kiv::GpuRenderTarget* target = renderer->create_render_target(3, 3);
    renderer->backend().set_draw_target(target);
    renderer->backend().clear(kiv_test::marked);
    renderer->backend().set_draw_target(nullptr);
    renderer->backend().clear(kiv_test::background);
    ReadBackLog log;
    // The renderer is given the address of the log, so the log has to stay alive until the
    // observer is replaced or cleared with null.
    renderer->set_read_back_observer(&log);

    kiv::Texture texture;
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), target, 0));
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_render_target_v2(renderer.get(), target, 0));
    // Failed read-backs delivered nothing, so the observer hears nothing of them.
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), other->create_render_target(1, 1), 0));
    EXPECT_FALSE(texture.update_pixmap_rgba_u8_from_render_target(renderer.get(), target, 1));

    // Three successes and two refusals leave three entries, in the order of the calls.
    ASSERT_EQ(log.seen.size(), 3u);
    EXPECT_EQ(log.seen[0].path, kiv::ReadBackPath::framebuffer);
    EXPECT_EQ(log.seen[0].width, 4u);
    EXPECT_EQ(log.seen[0].first_pixel, kiv_test::background);
    EXPECT_EQ(log.seen[1].path, kiv::ReadBackPath::render_target);
    EXPECT_EQ(log.seen[1].width, 3u);
    EXPECT_EQ(log.seen[1].first_pixel, kiv_test::marked);
    EXPECT_EQ(log.seen[2].path, kiv::ReadBackPath::render_target_v2);

    renderer->set_read_back_observer(nullptr);
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get()));
    EXPECT_EQ(log.seen.size(), 3u) << "no longer watched";
}

}  // namespace
