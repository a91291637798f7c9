// SPDX-License-Identifier: MIT
// The OpenGL backend's own parts: the EGL device it chooses, what it
// reports of itself, its GLSL shaders. What every GPU backend must do
// (the software backend's bytes, the scanner's results, the stress scene)
// is checked by the suites in tests/gpu, instantiated here.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "opengl_test_support.h"
#include "scoped_environment.h"

namespace kiv_test {

KIV_INSTANTIATE_GPU_SUITES(OpenGl, opengl_backend());

namespace {

using kiv::vec4u8;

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

TEST(OpenGlBackend, EveryListedDeviceIsChosenByItsChoiceWhateverTheEnvironmentSays) {
    {
        KIV_OPENGL_RENDERER(probe, 1, 1);
    }
    std::string error;
    const std::vector<kiv::OpenGlDevice> devices = kiv::list_opengl_devices(error);
    ASSERT_FALSE(devices.empty()) << error;
    // An explicit choice is not steered by the variable that steers "auto".
    const ScopedEnvironment elsewhere("KIV_EGL_DEVICE", "99");
    for (const kiv::OpenGlDevice& device : devices) {
        SCOPED_TRACE(device.choice + ": " + device.info.device);
        EXPECT_EQ(device.info.api, "OpenGL");
        EXPECT_FALSE(device.info.device.empty());
        if (!device.problem.empty() || device.choice == "auto") continue;
        std::string made_error;
        auto renderer = kiv::make_opengl_renderer(4, 4, {device.choice}, made_error);
        ASSERT_TRUE(renderer) << made_error;
        const kiv::DeviceInfo info = renderer->backend().device_info();
        EXPECT_EQ(info.device, device.info.device);
        EXPECT_EQ(info.name, device.info.name);
        EXPECT_EQ(info.cpu_rasteriser, device.info.cpu_rasteriser);
    }
    const std::string missing = std::to_string(devices.size());
    EXPECT_EQ(kiv::make_opengl_renderer(4, 4, {missing}, error), nullptr);
    EXPECT_NE(error.find("there is no EGL device '" + missing + "' (" + missing + " found"), std::string::npos)
        << error;
    EXPECT_EQ(kiv::make_opengl_renderer(4, 4, {"first"}, error), nullptr);
    EXPECT_NE(error.find("there is no EGL device 'first'"), std::string::npos) << error;
}

// Renderers on several threads at once, the way a run on several devices
// draws: each context current on its own thread, on whichever devices EGL
// lists, every frame its own.
TEST(OpenGlBackend, RenderersOnSeveralThreadsAtOnceDrawTheirOwnFrames) {
    {
        KIV_OPENGL_RENDERER(probe, 1, 1);
    }
    std::string error;
    const std::vector<kiv::OpenGlDevice> devices = kiv::list_opengl_devices(error);
    ASSERT_FALSE(devices.empty()) << error;
    constexpr int threads = 3;
    constexpr int frames = 20;
    constexpr vec4u8 red{250, 10, 10, 255};
    std::atomic<int> wrong_frames{0};
    std::vector<std::string> errors(threads);
    std::vector<std::thread> drawing;
    for (int index = 0; index < threads; ++index)
        drawing.emplace_back([&, index] {
            const kiv::OpenGlDevice& device = devices[static_cast<std::size_t>(index) % devices.size()];
            auto renderer = kiv::make_opengl_renderer(24, 12, {device.choice}, errors[static_cast<std::size_t>(index)]);
            if (!renderer) return;
            kiv::Texture texture;
            for (int frame = 0; frame < frames; ++frame) {
                const vec4u8 colour{static_cast<std::uint8_t>(index * 80), static_cast<std::uint8_t>(frame), 7, 255};
                renderer->backend().clear(colour);
                renderer->backend().set_pixel(3, 2, red);
                if (!renderer->read_framebuffer(texture) || texture.pixels()[0] != colour ||
                    texture.pixels()[2 * 24 + 3] != red)
                    wrong_frames.fetch_add(1);
            }
        });
    for (std::thread& thread : drawing) thread.join();
    for (const std::string& problem : errors) EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(wrong_frames.load(), 0);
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

}  // namespace kiv_test
