// SPDX-License-Identifier: MIT
// The OpenGL backend a host can draw with: headless GL 3.3 core through EGL, the devices it
// can use, and a renderer made with it (where the build lacks it, making one fails and says so).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kiv/fullscreen_drawing.h"
#include "kiv/kiv_export.h"
#include "kiv/renderer.h"
#include "kiv/renderer_backend.h"

namespace kiv {

// False in builds without the OpenGL backend (no EGL or GL at build time, or
// Windows); make_opengl_renderer then always fails with a message saying so.
KIV_API bool opengl_backend_available();

// Which EGL display a backend draws on.
struct OpenGlOptions {
    // "auto": the device the environment's KIV_EGL_DEVICE names when it is
    // set, else the first that works of every hardware device, Mesa's
    // software device, Mesa's surfaceless platform and the default display.
    // "software": Mesa's software device. A number: the EGL device of that
    // index, in the order EGL lists them.
    std::string device = "auto";
};

// One device the backend can draw on, as EGL lists it, with what its driver
// says once a context is made on it.
struct OpenGlDevice {
    std::string choice;   // what OpenGlOptions::device takes to draw on it
    DeviceInfo info;      // the driver's strings and the EGL device; only the device when it fails
    std::string problem;  // why no context can be made on it, or empty
};

// Every EGL device, each tried with a context of its own; where EGL cannot
// list devices, the one display "auto" finds (its choice "auto"). Empty,
// with the reason in `error`, when there is none.
KIV_API std::vector<OpenGlDevice> list_opengl_devices(std::string& error);

// Draws with desktop OpenGL 3.3 core through a headless EGL context of its
// own. The "framebuffer" is an off-screen RGBA8 framebuffer object and each
// render target another; read-backs flip GL's bottom-up rows so pixmaps run
// top to bottom like the software backend's. Clears, rectangles, pixels and
// gradients give the same bytes as the software backend.
//
// Use it from one thread at a time; each call makes the context current on
// the calling thread when it is not already.
class KIV_API OpenGlBackend final : public RendererBackend, public FullscreenDrawing {
public:
    // Null with a message when no EGL display or GL context can be made, or
    // the size is 0 or beyond max_texture_dimension or the driver's limit.
    static std::unique_ptr<OpenGlBackend> create(unsigned width, unsigned height, const OpenGlOptions& options,
                                                 std::string& error);
    static std::unique_ptr<OpenGlBackend> create(unsigned width, unsigned height, std::string& error) {
        return create(width, height, OpenGlOptions{}, error);
    }
    ~OpenGlBackend() override;

    const char* name() const override { return "opengl"; }
    KIV_API3D default_api_type() const override { return KIV_API3D_OPENGL; }
    unsigned width() const override { return framebuffer_width; }
    unsigned height() const override { return framebuffer_height; }
    DeviceInfo device_info() const override;

    void set_draw_target(GpuRenderTarget* target) override;
    const GpuRenderTarget* draw_target() const override;
    void clear(vec4u8 colour) override;
    void fill_rect(int x, int y, int width, int height, vec4u8 colour) override;
    void fill_gradient(int x, int y, int width, int height, vec4u8 from, vec4u8 to,
                       GradientDirection direction) override;
    void set_pixel(int x, int y, vec4u8 colour) override;
    // glFinish, then the context's reset status and errors.
    void finish() override;
    // A reset the context reported, or any OpenGL error, after a frame or a
    // read-back.
    std::string device_failure() const override;

    std::unique_ptr<GpuRenderTarget> create_render_target(unsigned width, unsigned height) override;
    // The framebuffer through glReadPixels.
    bool read_framebuffer(Texture& destination) override;
    // render_target: glReadPixels on the target's framebuffer object;
    // render_target_v2: glGetTexImage on its colour texture.
    bool read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) override;

    // The EGL display chosen and the driver's GL_RENDERER and GL_VERSION.
    const std::string& device_description() const;

    // Heavy scenes (FullscreenDrawing): the shader's source is GLSL 3.30
    // core without the #version line; it defines main() and writes
    // `out vec4 kiv_colour`, and may use
    //   uniform vec2 kiv_size;           // draw surface in pixels
    //   uniform vec4 kiv_params[16];     // set by draw_fullscreen_shader
    //   flat in int kiv_layer;           // instance, 0 .. layers - 1
    //   vec2 kiv_pixel();                // pixel centre, from the top left
    // 0 with the compiler's log in `error` when it does not compile.
    static constexpr std::size_t max_shader_params = 16;
    ShaderHandle compile_fullscreen_shader(const std::string& source, std::string& error);
    void draw_fullscreen_shader(ShaderHandle shader, std::span<const std::array<float, 4>> params, unsigned layers,
                                Blend blend) override;
    // One draw of points under a logic op.
    void invert_pixels(std::span<const std::uint32_t> flat_indices) override;

    OpenGlBackend(const OpenGlBackend&) = delete;
    OpenGlBackend& operator=(const OpenGlBackend&) = delete;

private:
    struct State;
    OpenGlBackend(unsigned width, unsigned height, std::unique_ptr<State> made);

    unsigned framebuffer_width;
    unsigned framebuffer_height;
    std::unique_ptr<State> state;
};

// A renderer with an OpenGL backend and a width × height framebuffer cleared
// to zero; null with a message in `error` when it cannot be made.
KIV_API std::unique_ptr<Renderer> make_opengl_renderer(unsigned width, unsigned height, const OpenGlOptions& options,
                                                       std::string& error);
inline std::unique_ptr<Renderer> make_opengl_renderer(unsigned width, unsigned height, std::string& error) {
    return make_opengl_renderer(width, height, OpenGlOptions{}, error);
}

}  // namespace kiv
