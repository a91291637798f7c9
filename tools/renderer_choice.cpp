#include "renderer_choice.h"

#include "gpu_scene.h"
#include "kiv/opengl_backend.h"
#include "kiv/software_backend.h"
#include "kiv/vulkan_backend.h"

namespace artifact_scan {

namespace {

// The shader scene: it loads a GPU, where the drawn scene would leave it idle.
class GpuFrameScene final : public FrameScene {
public:
    explicit GpuFrameScene(std::unique_ptr<GpuScene> scene) : scene_(std::move(scene)) {}
    void draw() override { scene_->draw(); }
    void draw_faults(const std::vector<std::uint32_t>& indices, const RgbaImage& /*clean*/) override {
        scene_->draw_faults(indices);
    }

private:
    std::unique_ptr<GpuScene> scene_;
};

std::optional<RenderSetup> software_setup(unsigned width, unsigned height, std::string& error) {
    RenderSetup setup;
    setup.renderer = kiv::make_software_renderer(width, height);
    if (!setup.renderer) {
        error = "the software renderer cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                " framebuffer";
        return std::nullopt;
    }
    setup.scene = make_stress_scene(setup.renderer->backend(), width, height);
    return setup;
}

// A GPU renderer with the shader scene. The backend's own message says what
// failed: no device, no context, the size, or a build without the backend.
template <std::unique_ptr<kiv::Renderer> (*make_renderer)(unsigned, unsigned, std::string&)>
std::optional<RenderSetup> gpu_setup(unsigned width, unsigned height, std::string& error) {
    RenderSetup setup;
    setup.renderer = make_renderer(width, height, error);
    if (!setup.renderer) return std::nullopt;
    auto scene = GpuScene::create(setup.renderer->backend(), error);
    if (!scene) return std::nullopt;
    setup.scene = std::make_unique<GpuFrameScene>(std::move(scene));
    return setup;
}

struct RendererEntry {
    const char* name;
    bool (*available)();
    std::optional<RenderSetup> (*make)(unsigned width, unsigned height, std::string& error);
};

bool always() { return true; }

const RendererEntry renderers[] = {
    {"software", always, software_setup},
    {"opengl", kiv::opengl_backend_available, gpu_setup<kiv::make_opengl_renderer>},
    {"vulkan", kiv::vulkan_backend_available, gpu_setup<kiv::make_vulkan_renderer>},
};

}  // namespace

const char* default_renderer_name() { return renderers[0].name; }

std::vector<std::string> renderer_names() {
    std::vector<std::string> names;
    for (const RendererEntry& entry : renderers)
        if (entry.available()) names.emplace_back(entry.name);
    return names;
}

std::string renderer_list() {
    std::string list;
    for (const std::string& name : renderer_names()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

std::optional<RenderSetup> make_render_setup(const std::string& name, unsigned width, unsigned height,
                                             std::string& error) {
    // A renderer this build lacks is still known: its stub says why it cannot be had.
    for (const RendererEntry& entry : renderers)
        if (name == entry.name) return entry.make(width, height, error);
    error = "unknown renderer '" + name + "' (available: " + renderer_list() + ")";
    return std::nullopt;
}

}  // namespace artifact_scan
