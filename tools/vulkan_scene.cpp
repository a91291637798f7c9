// The GPU scene on the Vulkan backend: the noise shader compiled to SPIR-V
// when the tool is built.
#include <cstdint>

#include "gpu_scene.h"
#include "kiv/vulkan_backend.h"
#include "noise_layers.h"

namespace artifact_scan {

namespace {

// The included file supplies the initializer, so the shader is part of the program and no file is
// read at run time.
const std::uint32_t stress_scene_spirv[] =
#include "embedded/stress_scene.frag.spv.inc"
    ;

class VulkanScene final : public GpuScene {
public:
    VulkanScene(kiv::VulkanBackend& backend, kiv::VulkanBackend::ShaderHandle shader, unsigned layers)
        : backend_(backend), shader_(shader), layers_(layers) {}

    void draw() override { draw_noise_layers(backend_, shader_, layers_); }
    std::string device_description() const override { return backend_.device_description(); }
    // Inverts pixels already in the picture, so it belongs after draw().
    void draw_faults(const std::vector<std::uint32_t>& flat_indices) override { backend_.invert_pixels(flat_indices); }

private:
    // Held by reference and not owned: the backend must outlive the scene.
    kiv::VulkanBackend& backend_;
    kiv::VulkanBackend::ShaderHandle shader_;
    unsigned layers_;
};

}  // namespace

std::unique_ptr<GpuScene> make_vulkan_scene(kiv::RendererBackend& backend, std::string& error, unsigned layers) {
    // The shader and pixel calls used here need the concrete Vulkan type, so any other backend
    // yields null and is named in the error.
    auto* vulkan = dynamic_cast<kiv::VulkanBackend*>(&backend);
    if (vulkan == nullptr) {
        error = std::string("the Vulkan scene needs the vulkan renderer, not ") + backend.name();
        return nullptr;
    }
    const auto shader = vulkan->compile_fullscreen_shader(stress_scene_spirv, error);
    // A zero handle means failure; the reason already in error is kept behind a prefix.
    if (shader == 0) {
        error = "the GPU scene's shader: " + error;
        return nullptr;
    }
    return std::make_unique<VulkanScene>(*vulkan, shader, layers);
}

}  // namespace artifact_scan
