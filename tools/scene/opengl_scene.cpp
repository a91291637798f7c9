// SPDX-License-Identifier: MIT
// The GPU scene's shader on the OpenGL backend: the noise GLSL, embedded at
// build time, compiled by the driver at run time.
#include "embedded/fractal_noise.glsl.h"
#include "kiv/opengl_backend.h"
#include "scene/gpu_scene.h"

namespace artifact_scan {

GpuScene::Shader compile_opengl_scene(kiv::RendererBackend& backend, std::string& error) {
    auto* opengl = dynamic_cast<kiv::OpenGlBackend*>(&backend);
    if (opengl == nullptr) {
        error = std::string("the GPU scene's opengl shader needs the opengl renderer, not ") + backend.name();
        return {};
    }
    const auto handle = opengl->compile_fullscreen_shader(fractal_noise_glsl, error);
    if (handle == 0) {
        error = "the GPU scene's shader: " + error;
        return {};
    }
    return {opengl, handle, opengl->device_description()};
}

}  // namespace artifact_scan
