// The OpenGL backend's own parts: the EGL device it chooses, what it
// reports of itself, its GLSL shaders. What every GPU backend must do
// (the software backend's bytes, the scanner's results, the stress scene)
// is checked by the suites in tests/gpu, instantiated here.

#include <gtest/gtest.h>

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
