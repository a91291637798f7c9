// SPDX-License-Identifier: MIT
// The GPU scene's shader on the Vulkan backend: the noise GLSL, compiled to
// SPIR-V when the tool is built.
#include <cstdint>

#include "kiv/vulkan_backend.h"
#include "scene/gpu_scene.h"

namespace artifact_scan {

namespace {

const std::uint32_t stress_scene_spirv[] =
#include "embedded/stress_scene.frag.spv.inc"
    ;

}  // namespace

GpuScene::Shader compile_vulkan_scene(kiv::RendererBackend& backend, std::string& error) {
    auto* vulkan = dynamic_cast<kiv::VulkanBackend*>(&backend);
    if (vulkan == nullptr) {
        error = std::string("the GPU scene's vulkan shader needs the vulkan renderer, not ") + backend.name();
        return {};
    }
    const auto handle = vulkan->compile_fullscreen_shader(stress_scene_spirv, error);
    if (handle == 0) {
        error = "the GPU scene's shader: " + error;
        return {};
    }
    return {vulkan, handle, vulkan->device_description()};
}

}  // namespace artifact_scan
