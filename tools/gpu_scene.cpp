/*
 * Chooses the scene maker by the backend's name and hands the layer count through; another name
 * gives null and an error that quotes it.
 */
#include "gpu_scene.h"

#include <string_view>

namespace artifact_scan {

GpuScene::~GpuScene() = default;

std::unique_ptr<GpuScene> GpuScene::create(kiv::RendererBackend& backend, std::string& error, unsigned layers) {
    const std::string_view name = backend.name();
    if (name == "opengl") return make_opengl_scene(backend, error, layers);
    if (name == "vulkan") return make_vulkan_scene(backend, error, layers);
    error = std::string("the GPU scene needs the opengl or the vulkan renderer, not ") + backend.name();
    return nullptr;
}

}  // namespace artifact_scan
