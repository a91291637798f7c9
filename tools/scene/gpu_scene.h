// SPDX-License-Identifier: MIT
// The GPU backends' stress scene: heavy shader work on the device itself, and faults drawn
// there too, so that detection is proven through the real read-back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/fullscreen_drawing.h"
#include "kiv/renderer_backend.h"

namespace artifact_scan {

// The stress scene for the GPU backends (opengl, vulkan): a background of
// domain-warped fractal noise and `layers` full-surface noise layers
// alpha-blended over it, every pixel computed by fragment shaders with
// integer hashing (shaders/fractal_noise.glsl, the same source on both
// APIs), so the GPU does all the work and every frame comes out the same to
// the bit.
class GpuScene {
public:
    static constexpr unsigned default_layers = 12;

    // The scene for `backend`, which must be a GPU one; null with a one-line
    // reason in `error` otherwise.
    static std::unique_ptr<GpuScene> create(kiv::RendererBackend& backend, std::string& error,
                                            unsigned layers = default_layers);

    // Draws the scene from scratch over the backend's current draw target.
    void draw();
    // The device and API version the scene runs on, for the log.
    const std::string& device_description() const { return device_description_; }
    // Inverts red, green and blue of the pixels at the given flat indices of
    // the current draw target, on the GPU: the same fault colour as
    // fault_colour() gives on the software path, without a read-back first.
    void draw_faults(const std::vector<std::uint32_t>& flat_indices) { drawing_.invert_pixels(flat_indices); }

    // The scene's shader compiled on one backend: its drawing interface and
    // the handle, or a null `drawing` when it cannot be had.
    struct Shader {
        kiv::FullscreenDrawing* drawing = nullptr;
        kiv::FullscreenDrawing::ShaderHandle handle = 0;
        std::string device_description;
    };

private:
    GpuScene(const Shader& shader, unsigned layers)
        : drawing_(*shader.drawing), shader_(shader.handle), layers_(layers),
          device_description_(shader.device_description) {}

    kiv::FullscreenDrawing& drawing_;
    kiv::FullscreenDrawing::ShaderHandle shader_;
    unsigned layers_;
    std::string device_description_;
};

// Each in a file of its own (opengl_scene.cpp, vulkan_scene.cpp); a build
// without that backend compiles a stub that fails with the reason.
GpuScene::Shader compile_opengl_scene(kiv::RendererBackend& backend, std::string& error);
GpuScene::Shader compile_vulkan_scene(kiv::RendererBackend& backend, std::string& error);

}  // namespace artifact_scan
