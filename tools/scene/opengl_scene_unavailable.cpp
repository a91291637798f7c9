// SPDX-License-Identifier: MIT
// The GPU scene in builds without the OpenGL backend: the tool still links,
// and asking for the scene says why it cannot be had.
#include "scene/gpu_scene.h"

namespace artifact_scan {

GpuScene::Shader compile_opengl_scene(kiv::RendererBackend& /*backend*/, std::string& error) {
    error = "the GPU scene needs the OpenGL backend, which this build does not have";
    return {};
}

}  // namespace artifact_scan
