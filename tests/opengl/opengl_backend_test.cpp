// The OpenGL backend on its own: drawing gives the software backend's bytes
// in the framebuffer and in render targets, through every read-back; pixels
// invert on the GPU; contexts stay apart; sizes and devices it cannot make
// fail with a reason.

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "kiv/software_backend.h"
#include "opengl_test_support.h"

namespace {

using kiv::GradientDirection;
using kiv::ReadBackPath;
using kiv::RendererBackend;
using kiv::vec4u8;
using kiv_test::pixmap_difference;

constexpr vec4u8 red{250, 10, 10, 255};
constexpr vec4u8 translucent{7, 128, 254, 1};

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
         b.fill_rect(-3, -2, 5, 4, red);
         b.fill_rect(width - 2, height - 1, 10, 10, translucent);
         b.fill_rect(1, 2, 3, 1, {255, 255, 255, 255});
         b.fill_rect(2, 2, 0, 5, {9, 9, 9, 9});
         b.fill_rect(3, 3, -2, 2, {9, 9, 9, 9});
         b.fill_rect(width, 0, 4, 4, {9, 9, 9, 9});
         b.fill_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, {9, 9, 9, 9});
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
         b.set_pixel(-1, 0, {9, 9, 9, 9});
         b.set_pixel(0, height, {9, 9, 9, 9});
     }},
    {"gradients both ways, rising and falling, clipped",
     [](RendererBackend& b, unsigned w, unsigned h) {
         const int width = static_cast<int>(w);
         const int height = static_cast<int>(h);
         b.clear({5, 5, 5, 255});
         b.fill_gradient(-4, 0, width + 9, height / 2, {0, 255, 3, 255}, {255, 0, 200, 0},
                         GradientDirection::horizontal);
         b.fill_gradient(1, -3, 3, height + 2, {200, 10, 255, 255}, {13, 250, 0, 17},
                         GradientDirection::vertical);
     }},
    {"gradients of one step and of a huge rectangle mostly off the surface",
     [](RendererBackend& b, unsigned w, unsigned h) {
         b.clear({5, 5, 5, 255});
         b.fill_gradient(0, 0, 1, static_cast<int>(h), red, {0, 0, 0, 0}, GradientDirection::horizontal);
         b.fill_gradient(2, 0, static_cast<int>(w), 1, red, {0, 0, 0, 0}, GradientDirection::vertical);
         b.fill_gradient(-1'000'000'000, 1, 2'000'000'000, 2, {0, 0, 0, 0}, {255, 255, 255, 255},
                         GradientDirection::horizontal);
         b.fill_gradient(3, -2'000'000'000, 2, INT_MAX, {255, 1, 128, 255}, {0, 254, 127, 0},
                         GradientDirection::vertical);
     }},
};

struct ReadBack {
    const char* what;
    bool into_target;
    ReadBackPath path;
};

const ReadBack read_backs[] = {
    {"framebuffer", false, ReadBackPath::framebuffer},
    {"render target, bound framebuffer", true, ReadBackPath::render_target},
    {"render target, its texture", true, ReadBackPath::render_target_v2},
};

// Draws on `renderer`'s framebuffer or a new target of its own and reads it back.
kiv::Texture draw_and_read(kiv::Renderer& renderer, const Drawing& drawing, const ReadBack& read_back,
                           unsigned target_width, unsigned target_height) {
    RendererBackend& backend = renderer.backend();
    kiv::GpuRenderTarget* target = nullptr;
    if (read_back.into_target) target = renderer.create_render_target(target_width, target_height);
    EXPECT_EQ(read_back.into_target, target != nullptr);
    backend.set_draw_target(target);
    const unsigned width = target != nullptr ? target->width() : backend.width();
    const unsigned height = target != nullptr ? target->height() : backend.height();
    drawing.draw(backend, width, height);
    backend.set_draw_target(nullptr);
    // A pixmap of another size than the source's, to be resized.
    kiv::Texture texture(2, 3, true);
    const bool read = target != nullptr ? renderer.read_render_target(*target, texture, read_back.path)
                                        : renderer.read_framebuffer(texture);
    EXPECT_TRUE(read);
    if (target != nullptr) renderer.destroy_render_target(target);
    return texture;
}

TEST(OpenGlBackend, DrawsTheSoftwareBackendsBytesThroughEveryReadBack) {
    // Odd sizes, and a target of another shape than the framebuffer, so a
    // row flipped, a stride or a width mixed up shows.
    constexpr unsigned width = 13;
    constexpr unsigned height = 7;
    constexpr unsigned target_width = 6;
    constexpr unsigned target_height = 9;
    KIV_OPENGL_RENDERER(opengl, width, height);
    auto software = kiv::make_software_renderer(width, height);
    for (const ReadBack& read_back : read_backs) {
        for (const Drawing& drawing : drawings) {
            SCOPED_TRACE(std::string(read_back.what) + ": " + drawing.what);
            const kiv::Texture expected = draw_and_read(*software, drawing, read_back, target_width, target_height);
            const kiv::Texture actual = draw_and_read(*opengl, drawing, read_back, target_width, target_height);
            EXPECT_EQ(actual.get_width(), read_back.into_target ? target_width : width);
            EXPECT_EQ(actual.get_height(), read_back.into_target ? target_height : height);
            EXPECT_EQ(pixmap_difference(actual, expected), "");
        }
    }
}

TEST(OpenGlBackend, RowsRunTopToBottom) {
    KIV_OPENGL_RENDERER(opengl, 3, 2);
    kiv::RendererBackend& backend = opengl->backend();
    backend.clear({0, 0, 0, 255});
    backend.set_pixel(1, 0, red);
    kiv::Texture texture;
    ASSERT_TRUE(texture.update_pixmap_rgba_u8_from_framebuffer(opengl.get()));
    ASSERT_EQ(texture.pixels().size(), 6U);
    EXPECT_EQ(texture.pixels()[1], red);
    EXPECT_EQ(texture.pixels()[4], (vec4u8{0, 0, 0, 255}));
}

TEST(OpenGlBackend, NewSurfacesStartCleared) {
    KIV_OPENGL_RENDERER(opengl, 4, 3);
    kiv::Texture texture;
    ASSERT_TRUE(opengl->read_framebuffer(texture));
    kiv::Texture zero(4, 3, true);
    EXPECT_EQ(pixmap_difference(texture, zero), "");
    kiv::GpuRenderTarget* target = opengl->create_render_target(5, 2);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(opengl->read_render_target(*target, texture, ReadBackPath::render_target_v2));
    kiv::Texture zero_target(5, 2, true);
    EXPECT_EQ(pixmap_difference(texture, zero_target), "");
}

TEST(OpenGlBackend, InvertsEachDistinctPixelOnceAndKeepsAlpha) {
    constexpr unsigned width = 5;
    constexpr unsigned height = 3;
    KIV_OPENGL_RENDERER(opengl, width, height);
    auto& backend = static_cast<kiv::OpenGlBackend&>(opengl->backend());
    kiv::GpuRenderTarget* target = opengl->create_render_target(width, height);
    ASSERT_NE(target, nullptr);
    constexpr vec4u8 background{20, 40, 255, 77};
    constexpr vec4u8 inverted{235, 215, 0, 77};
    const std::vector<std::uint32_t> indices = {14, 0, 6, 6, 15, 1'000'000};  // 6 twice; 15 and on are outside
    for (kiv::GpuRenderTarget* surface : {static_cast<kiv::GpuRenderTarget*>(nullptr), target}) {
        SCOPED_TRACE(surface == nullptr ? "framebuffer" : "render target");
        backend.set_draw_target(surface);
        backend.clear(background);
        backend.invert_pixels(indices);
        backend.set_draw_target(nullptr);
        kiv::Texture actual;
        ASSERT_TRUE(surface == nullptr ? opengl->read_framebuffer(actual)
                                       : opengl->read_render_target(*surface, actual, ReadBackPath::render_target));
        kiv::Texture expected(width, height, true);
        for (vec4u8& pixel : expected.pixels()) pixel = background;
        for (const std::uint32_t index : {0U, 6U, 14U}) expected.pixels()[index] = inverted;
        EXPECT_EQ(pixmap_difference(actual, expected), "");
    }
}

TEST(OpenGlBackend, RenderersKeepTheirOwnContexts) {
    KIV_OPENGL_RENDERER(first, 6, 2);
    {
        KIV_OPENGL_RENDERER(second, 3, 3);
        first->backend().clear(red);
        second->backend().clear({0, 0, 255, 255});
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
    expected.pixels()[11] = {1, 1, 1, 1};
    EXPECT_EQ(pixmap_difference(texture, expected), "");
    first.reset();

    // With every renderer gone, a new one chooses the display again.
    KIV_OPENGL_RENDERER(again, 2, 2);
    again->backend().clear(red);
    ASSERT_TRUE(again->read_framebuffer(texture));
    EXPECT_EQ(texture.pixels()[3], red);
}

TEST(OpenGlBackend, SizesItCannotMakeFailWithAReason) {
    const std::pair<unsigned, unsigned> sizes[] = {{0, 5}, {5, 0}, {kiv::max_texture_dimension + 1, 1}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::string error;
        EXPECT_EQ(kiv::make_opengl_renderer(width, height, error), nullptr);
        EXPECT_NE(error.find(std::to_string(width) + "x" + std::to_string(height)), std::string::npos) << error;
    }
    KIV_OPENGL_RENDERER(opengl, 4, 4);
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " target");
        EXPECT_EQ(opengl->create_render_target(width, height), nullptr);
    }
}

// Sets an environment variable for as long as it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (previous_.empty())
            unsetenv(name_);
        else
            setenv(name_, previous_.c_str(), 1);
    }

private:
    const char* name_;
    std::string previous_;
};

TEST(OpenGlBackend, TheDeviceCanBeChosenAndAMissingOneIsNamed) {
    {
        // Find out first whether EGL works here at all.
        KIV_OPENGL_RENDERER(probe, 1, 1);
    }
    {
        const ScopedEnvironment device("KIV_EGL_DEVICE", "99");
        std::string error;
        EXPECT_EQ(kiv::make_opengl_renderer(4, 4, error), nullptr);
        EXPECT_NE(error.find("KIV_EGL_DEVICE=99 names no EGL device"), std::string::npos) << error;
    }
    {
        const ScopedEnvironment device("KIV_EGL_DEVICE", "software");
        std::string error;
        auto renderer = kiv::make_opengl_renderer(4, 4, error);
        if (renderer) {
            const auto& backend = static_cast<const kiv::OpenGlBackend&>(renderer->backend());
            EXPECT_NE(backend.device_description().find("(software)"), std::string::npos)
                << backend.device_description();
        } else {
            EXPECT_NE(error.find("software"), std::string::npos) << error;
        }
    }
}

TEST(OpenGlBackend, ReportsTheOpenGlApiAndItsName) {
    KIV_OPENGL_RENDERER(opengl, 2, 2);
    EXPECT_TRUE(kiv::opengl_backend_available());
    EXPECT_EQ(opengl->get_api_type(), kiv::KIV_API3D_OPENGL);
    EXPECT_STREQ(opengl->backend().name(), "opengl");
    const auto& backend = static_cast<const kiv::OpenGlBackend&>(opengl->backend());
    EXPECT_NE(backend.device_description().find("OpenGL"), std::string::npos) << backend.device_description();

    // Reports name the device field by field; Mesa's llvmpipe, which CI
    // runs on, must not pass for a GPU.
    const kiv::DeviceInfo info = backend.device_info();
    EXPECT_EQ(info.api, "OpenGL");
    EXPECT_FALSE(info.name.empty());
    EXPECT_FALSE(info.vendor.empty());
    EXPECT_FALSE(info.version.empty());
    EXPECT_FALSE(info.device.empty());
    if (info.name.find("llvmpipe") != std::string::npos) {
        EXPECT_TRUE(info.cpu_rasteriser) << info.name;
    }
}

TEST(OpenGlBackend, AShaderThatDoesNotCompileGivesTheCompilersLog) {
    KIV_OPENGL_RENDERER(opengl, 2, 2);
    auto& backend = static_cast<kiv::OpenGlBackend&>(opengl->backend());
    std::string error;
    EXPECT_EQ(backend.compile_fullscreen_shader("void main() { kiv_colour = undefined_name; }", error), 0U);
    EXPECT_NE(error.find("fragment shader does not compile"), std::string::npos) << error;

    // A good one draws: kiv_params and kiv_pixel reach the shader.
    const auto shader = backend.compile_fullscreen_shader(
        "void main() { kiv_colour = kiv_pixel().y < 1.0 ? kiv_params[0] : vec4(0.0, 0.0, 0.0, 1.0); }", error);
    ASSERT_NE(shader, 0U) << error;
    const std::array<float, 4> params{1.0F, 0.0F, 1.0F, 1.0F};
    backend.draw_fullscreen_shader(shader, std::span(&params, 1), 1, kiv::OpenGlBackend::Blend::replace);
    kiv::Texture texture;
    ASSERT_TRUE(opengl->read_framebuffer(texture));
    const vec4u8 magenta{255, 0, 255, 255};
    const vec4u8 black{0, 0, 0, 255};
    EXPECT_EQ(texture.pixels()[0], magenta);
    EXPECT_EQ(texture.pixels()[1], magenta);
    EXPECT_EQ(texture.pixels()[2], black);
    EXPECT_EQ(texture.pixels()[3], black);
}

}  // namespace
