#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/renderer_backend.h"

namespace artifact_scan {

// The stress scene for the GPU backends (opengl, vulkan): a background of
// domain-warped fractal noise and `layers` full-surface noise layers
// alpha-blended over it, every pixel computed by fragment shaders with
// integer hashing (shaders/fractal_noise.glsl, the same source on both
// APIs), so the GPU does all the work and every frame comes out the same to
// the bit. Each backend's scene lives in a file of its own; a build without
// that backend compiles a stub whose scene cannot be made.
class GpuScene {
public:
    static constexpr unsigned default_layers = 12;

    // The scene for `backend`, which must be a GPU one; null with a one-line
    // reason in `error` otherwise.
    static std::unique_ptr<GpuScene> create(kiv::RendererBackend& backend, std::string& error,
                                            unsigned layers = default_layers);
    virtual ~GpuScene();

    // Draws the scene from scratch over the backend's current draw target.
    virtual void draw() = 0;
    // The device and API version the scene runs on, for the log.
    virtual std::string device_description() const = 0;
    // Inverts red, green and blue of the pixels at the given flat indices of
    // the current draw target, on the GPU: the same fault colour as
    // fault_colour() gives on the software path, without a read-back first.
    virtual void draw_faults(const std::vector<std::uint32_t>& flat_indices) = 0;
};

std::unique_ptr<GpuScene> make_opengl_scene(kiv::RendererBackend& backend, std::string& error, unsigned layers);
std::unique_ptr<GpuScene> make_vulkan_scene(kiv::RendererBackend& backend, std::string& error, unsigned layers);

}  // namespace artifact_scan
