// SPDX-License-Identifier: MIT
// The Vulkan backend a host can draw with: Vulkan 1.1 without a window, the devices it lists
// and how a choice orders them, and a renderer made with it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/fullscreen_drawing.h"
#include "kiv/kiv_export.h"
#include "kiv/renderer.h"
#include "kiv/renderer_backend.h"

namespace kiv {

// False in builds without the Vulkan backend (no Vulkan loader, headers or
// glslc at build time; on Windows, no headers or glslc, as the loader is
// loaded when first used); make_vulkan_renderer then always fails with a
// message saying so, and list_vulkan_devices lists nothing.
KIV_API bool vulkan_backend_available();

// True when the Khronos validation layer is installed, so that a backend
// made with VulkanOptions::validation can run under it; false without a
// loader, and in builds without the backend. Linux has it as a package;
// Windows only with the Vulkan SDK, and Wine not at all.
KIV_API bool vulkan_validation_available();

// One physical device as the Vulkan loader lists it.
struct VulkanDevice {
    unsigned index = 0;       // in the loader's order; what a choice by number names
    std::string name;         // as the driver names it, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string type;         // "discrete GPU", "integrated GPU", "virtual GPU", "CPU" or "other"
    std::string driver;       // driver name and version where the driver reports them
    std::string api_version;  // the Vulkan version the device supports, e.g. "1.3.230"
    std::string uuid;         // the device's UUID, 8-4-4-4-12 hex digits
    std::string drm_device;   // its DRM node as "major:minor", where the driver says (a render node first)
    std::string pci_bus_id;   // its PCI address "dddd:bb:dd.f", where the driver says
    bool cpu = false;         // a CPU rasteriser (Mesa's lavapipe, ...), not a GPU
};

// Every physical device of every installed driver. Empty, with the reason
// in `error`, when there is no loader, no driver or no device.
KIV_API std::vector<VulkanDevice> list_vulkan_devices(std::string& error);

// The devices a choice tries, best first, as indices into `devices`; the
// first that makes a working device is used. A choice is
//   "" or "auto"  every GPU (discrete, integrated, virtual, other, in that
//                 order, each kind in the loader's order), then CPU devices;
//   a number      the device of that index;
//   "software"    the CPU devices;
//   anything else the device of that name, or else the one device whose
//                 name contains it, ignoring case ("llvmpipe").
// Empty, with the reason in `error`, when the choice names no device.
KIV_API std::vector<unsigned> vulkan_device_order(const std::vector<VulkanDevice>& devices,
                                                  std::string_view choice, std::string& error);

enum class VulkanMessageSeverity { warning, error };

struct VulkanOptions {
    std::string device = "auto";  // see vulkan_device_order
    // Runs the Khronos validation layer (VK_LAYER_KHRONOS_validation) under
    // the backend; creation fails when it is not installed. Its warnings and
    // errors go to on_message, or to the host log when that is empty.
    bool validation = false;
    // Called on the thread that made the offending Vulkan call, possibly
    // while the backend is being made or destroyed.
    std::function<void(VulkanMessageSeverity, const std::string&)> on_message;
};

// Options from the environment: KIV_VULKAN_DEVICE (a choice as above;
// unset means "auto") and KIV_VULKAN_VALIDATION=1.
KIV_API VulkanOptions vulkan_options_from_environment();

// Draws with Vulkan 1.1 on a device of its own, without a window or
// surface: one graphics and compute queue, one command buffer. The
// "framebuffer" is an RGBA8 image, and each render target another. Drawing
// is recorded and submitted in one batch when something waits for it (a
// read-back, finish(), a target given back); every wait is on a fence.
// Clears, rectangles, pixels and gradients give the same bytes as the
// software backend.
//
// A lost device (VK_ERROR_DEVICE_LOST) is logged once; from then on drawing
// does nothing, read-backs fail and new render targets cannot be made.
//
// Use it from one thread at a time.
class KIV_API VulkanBackend final : public RendererBackend, public FullscreenDrawing {
public:
    // Null with a message when no device of the choice works, or the size
    // is 0 or beyond max_texture_dimension or the device's limit.
    static std::unique_ptr<VulkanBackend> create(unsigned width, unsigned height, const VulkanOptions& options,
                                                 std::string& error);
    ~VulkanBackend() override;

    const char* name() const override { return "vulkan"; }
    KIV_API3D default_api_type() const override { return KIV_API3D_VULKAN; }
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
    void finish() override;
    // Why the device is no longer used (VK_ERROR_DEVICE_LOST, or a failed
    // submission or wait), once it is not.
    std::string device_failure() const override;

    std::unique_ptr<GpuRenderTarget> create_render_target(unsigned width, unsigned height) override;
    // The framebuffer, and render_target: vkCmdCopyImageToBuffer into a
    // host-visible buffer. render_target_v2: a compute shader loads the
    // target as a storage image and writes its pixels into that buffer.
    bool read_framebuffer(Texture& destination) override;
    bool read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) override;

    // "Vulkan device N: name, Vulkan version, driver".
    const std::string& device_description() const;
    bool device_lost() const;
    // True when the validation layer runs under this backend.
    bool validation_enabled() const;

    // What the backend has asked of the GPU so far.
    struct Counters {
        std::uint64_t submissions = 0;         // command buffers submitted
        std::uint64_t copy_read_backs = 0;     // images read by vkCmdCopyImageToBuffer
        std::uint64_t compute_read_backs = 0;  // images read by the compute shader
    };
    Counters counters() const;

    // Makes the next submission fail as a lost device does, without asking
    // the GPU: how a host tests its handling of a device loss.
    void simulate_device_loss();

    // Heavy scenes (FullscreenDrawing): the shader is SPIR-V for Vulkan 1.1
    // whose entry point is main, written against "kiv/vulkan_fullscreen.glsl"
    // (include it):
    //   vec4 kiv_params[7]; vec2 kiv_size;   // push constants
    //   flat in int kiv_layer;               // instance, 0 .. layers - 1
    //   out vec4 kiv_colour;
    //   vec2 kiv_pixel();                    // pixel centre, from the top left
    // 0 with the reason in `error` for what is not SPIR-V or not taken.
    static constexpr std::size_t max_shader_params = 7;
    ShaderHandle compile_fullscreen_shader(std::span<const std::uint32_t> spirv, std::string& error);
    void draw_fullscreen_shader(ShaderHandle shader, std::span<const std::array<float, 4>> params, unsigned layers,
                                Blend blend) override;
    // One draw of points, white blended as (1 − destination) × source.
    void invert_pixels(std::span<const std::uint32_t> flat_indices) override;

    VulkanBackend(const VulkanBackend&) = delete;
    VulkanBackend& operator=(const VulkanBackend&) = delete;

private:
    struct State;
    VulkanBackend(unsigned width, unsigned height, std::unique_ptr<State> made);

    unsigned framebuffer_width;
    unsigned framebuffer_height;
    std::unique_ptr<State> state;
};

// A renderer with a Vulkan backend and a width × height framebuffer cleared
// to zero; null with a message in `error` when it cannot be made. The first
// form takes its options from the environment.
KIV_API std::unique_ptr<Renderer> make_vulkan_renderer(unsigned width, unsigned height, std::string& error);
KIV_API std::unique_ptr<Renderer> make_vulkan_renderer(unsigned width, unsigned height, const VulkanOptions& options,
                                                       std::string& error);

}  // namespace kiv
