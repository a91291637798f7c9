// SPDX-License-Identifier: MIT
// What every renderer backend implements, for a host that writes its own or calls one
// directly: the drawing calls, render targets, read-backs and the device it draws with.
#pragma once

#include <memory>
#include <string>

#include "kiv/kiv_export.h"
#include "kiv/kiv_types.h"
#include "kiv/vec4u8.h"

namespace kiv {

class Texture;

// Which read-back a texture asked for. The `_v2` path reads a render target
// by a second method, for APIs whose targets cannot be read like the
// framebuffer.
enum class ReadBackPath { framebuffer, render_target, render_target_v2 };

enum class GradientDirection { horizontal, vertical };

// What a backend draws with, as reports and logs name it. Strings the driver
// does not give are empty.
struct DeviceInfo {
    std::string api;         // "software", "OpenGL", ...
    std::string name;        // the device as the driver names it (GL_RENDERER, ...)
    std::string vendor;      // GL_VENDOR, ...
    std::string version;     // the API version the driver reports (GL_VERSION, ...)
    std::string driver;      // driver name and version, where the API reports them apart
    std::string device;      // which of the system's devices: the EGL device, ...
    // Its DRM device, where it has one: the device file on OpenGL ("/dev/dri/renderD128"), the node's
    // "major:minor" numbers on Vulkan ("226:128"), as each driver reports it.
    std::string drm_device;
    std::string pci_bus_id;  // its PCI address ("0000:65:00.0"), where the API reports it
    bool cpu_rasteriser = false;  // drawn by the CPU (our own, Mesa's llvmpipe), not by a GPU
};

// An off-screen colour buffer the renderer draws into. Backends derive their
// own; a target belongs to the renderer that made it.
class KIV_API GpuRenderTarget {
public:
    GpuRenderTarget(unsigned width, unsigned height) : target_width(width), target_height(height) {}
    virtual ~GpuRenderTarget();
    unsigned width() const { return target_width; }
    unsigned height() const { return target_height; }

    GpuRenderTarget(const GpuRenderTarget&) = delete;
    GpuRenderTarget& operator=(const GpuRenderTarget&) = delete;

private:
    unsigned target_width;
    unsigned target_height;
};

// One way of producing frames: the software rasteriser, or a GPU API. The
// drawing calls go to the framebuffer, or to the render target chosen with
// set_draw_target. Coordinates are in pixels from the top-left corner; shapes
// are clipped to the surface.
class KIV_API RendererBackend {
public:
    virtual ~RendererBackend();

    virtual const char* name() const = 0;
    virtual KIV_API3D default_api_type() const = 0;
    virtual unsigned width() const = 0;
    virtual unsigned height() const = 0;
    virtual DeviceInfo device_info() const = 0;

    // Null draws into the framebuffer again.
    virtual void set_draw_target(GpuRenderTarget* target) = 0;
    virtual const GpuRenderTarget* draw_target() const = 0;
    virtual void clear(vec4u8 colour) = 0;
    virtual void fill_rect(int x, int y, int width, int height, vec4u8 colour) = 0;
    // A linear blend from `from` to `to` across the rectangle.
    virtual void fill_gradient(int x, int y, int width, int height, vec4u8 from, vec4u8 to,
                               GradientDirection direction) = 0;
    virtual void set_pixel(int x, int y, vec4u8 colour) = 0;
    // Waits until all drawing so far has landed; read-backs see it all.
    virtual void finish() {}
    // Why the device can no longer be trusted, once the driver has said so
    // (the device or context lost or reset, out of memory, another error, a
    // read-back it could not make); empty while it works. From then on
    // every read-back fails.
    virtual std::string device_failure() const { return {}; }

    // Null when the target cannot be made (zero or too large a size).
    virtual std::unique_ptr<GpuRenderTarget> create_render_target(unsigned width, unsigned height) = 0;
    // Size `destination`'s pixmap to the source and fill it, rows top to
    // bottom. On failure return false and leave `destination` untouched.
    virtual bool read_framebuffer(Texture& destination) = 0;
    virtual bool read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) = 0;
};

}  // namespace kiv
