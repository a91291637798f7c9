#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiv/renderer_backend.h"

namespace kiv {
class OpenGlBackend;
}

namespace artifact_scan {

// The stress scene for the OpenGL backend: a background of domain-warped
// fractal noise and `layers` full-surface noise layers alpha-blended over it,
// every pixel computed by fragment shaders with integer hashing, so the GPU
// does all the work and every frame comes out the same to the bit. Builds
// without the OpenGL backend compile gpu_scene_unavailable.cpp instead, whose
// create() always fails with the reason.
class GpuScene {
public:
    static constexpr unsigned default_layers = 12;

    // Compiles the shaders on `backend`, which must be the OpenGL one; null
    // with a one-line reason in `error` otherwise.
    static std::unique_ptr<GpuScene> create(kiv::RendererBackend& backend, std::string& error,
                                            unsigned layers = default_layers);

    // Draws the scene from scratch over the backend's current draw target.
    void draw();
    // The EGL device and GL version the scene runs on, for the log.
    std::string device_description() const;
    // Inverts red, green and blue of the pixels at the given flat indices of
    // the current draw target, on the GPU: the same fault colour as
    // fault_colour() gives on the software path, without a read-back first.
    void draw_faults(const std::vector<std::uint32_t>& flat_indices);

private:
    GpuScene(kiv::OpenGlBackend& backend, unsigned shader, unsigned layers)
        : backend_(backend), shader_(shader), layers_(layers) {}

    kiv::OpenGlBackend& backend_;
    unsigned shader_;
    unsigned layers_;
};

}  // namespace artifact_scan
