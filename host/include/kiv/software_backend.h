// SPDX-License-Identifier: MIT
// The software backend, a bit-exact CPU rasteriser, and how a host whose frames come from
// elsewhere hands them to plug-ins: writing, swapping or lending the framebuffer's pixels.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "kiv/kiv_export.h"
#include "kiv/renderer.h"
#include "kiv/renderer_backend.h"

namespace kiv {

// A CPU rasteriser: the framebuffer and every render target are plain RGBA8
// arrays. Deterministic to the bit, so frames drawn twice are identical.
class KIV_API SoftwareBackend final : public RendererBackend {
public:
    SoftwareBackend(unsigned width, unsigned height);

    const char* name() const override { return "software"; }
    KIV_API3D default_api_type() const override { return KIV_API3D_SOFTWARE; }
    unsigned width() const override { return framebuffer_width; }
    unsigned height() const override { return framebuffer_height; }
    DeviceInfo device_info() const override;

    void set_draw_target(GpuRenderTarget* target) override;
    const GpuRenderTarget* draw_target() const override { return current_target; }
    void clear(vec4u8 colour) override;
    void fill_rect(int x, int y, int width, int height, vec4u8 colour) override;
    void fill_gradient(int x, int y, int width, int height, vec4u8 from, vec4u8 to,
                       GradientDirection direction) override;
    void set_pixel(int x, int y, vec4u8 colour) override;

    std::unique_ptr<GpuRenderTarget> create_render_target(unsigned width, unsigned height) override;
    bool read_framebuffer(Texture& destination) override;
    bool read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) override;

    // Gives the framebuffer a new size, cleared to zero, so one renderer can
    // serve images of different sizes; false (and no change) for a size a
    // framebuffer cannot have.
    bool resize(unsigned width, unsigned height);
    // Shows a picture without copying it: `pixels`, width × height pixels
    // rows top to bottom, become the framebuffer, and `pixels` receives the
    // ones the framebuffer held (of its previous size). Swapping back with
    // that size restores both. False, and no change, for a size a framebuffer
    // cannot have or a vector of another length.
    bool swap_framebuffer(unsigned width, unsigned height, std::vector<vec4u8>& pixels);
    // With lending on, a read-back of the framebuffer lends its pixels to the
    // texture (Texture::lend_pixmap) instead of copying them. For a host that
    // hands each frame over whole (swap_framebuffer), scans it synchronously,
    // and keeps the pixels it swapped back out alive and unchanged while a
    // texture read back from them may still be read. Off by default.
    void set_lend_framebuffer(bool lend) { lend_framebuffer = lend; }

    // The framebuffer's width() × height() pixels, rows top to bottom. A host
    // whose frames come from elsewhere (its own engine, a file, a capture)
    // writes each frame in here and hands the renderer over as usual.
    std::span<vec4u8> framebuffer() { return framebuffer_pixels; }

private:
    struct Surface {
        unsigned width;
        unsigned height;
        vec4u8* pixels;
    };
    Surface draw_surface();

    unsigned framebuffer_width;
    unsigned framebuffer_height;
    std::vector<vec4u8> framebuffer_pixels;
    GpuRenderTarget* current_target = nullptr;
    bool lend_framebuffer = false;
};

// A renderer with a software backend and a width × height framebuffer; null
// when a side is 0 or beyond max_texture_dimension.
KIV_API std::unique_ptr<Renderer> make_software_renderer(unsigned width, unsigned height);

}  // namespace kiv
