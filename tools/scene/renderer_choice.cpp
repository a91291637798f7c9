// SPDX-License-Identifier: MIT
// Making the renderer and scene that --renderer or a device id asks for.

#include "scene/renderer_choice.h"

#include <algorithm>

#include "kiv/opengl_backend.h"
#include "kiv/software_backend.h"
#include "kiv/vulkan_backend.h"
#include "scene/gpu_scene.h"
#include "scene/stress_scene.h"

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

// `choice` is what follows "name:" in a device id, empty for the name alone.
std::optional<RenderSetup> software_setup(const std::string& /*choice*/, unsigned width, unsigned height,
                                          std::string& error) {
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

void list_software(DeviceList& list) {
    list.devices.push_back({"software", "software", kiv::SoftwareBackend(1, 1).device_info(), {}});
}

// The shader scene on a GPU renderer. The backend's own message says what
// failed: no device, no context, the size, or a build without the backend.
std::optional<RenderSetup> with_gpu_scene(std::unique_ptr<kiv::Renderer> renderer, std::string& error) {
    if (!renderer) return std::nullopt;
    RenderSetup setup;
    setup.renderer = std::move(renderer);
    auto scene = GpuScene::create(setup.renderer->backend(), error);
    if (!scene) return std::nullopt;
    setup.scene = std::make_unique<GpuFrameScene>(std::move(scene));
    return setup;
}

std::optional<RenderSetup> opengl_setup(const std::string& choice, unsigned width, unsigned height,
                                        std::string& error) {
    return with_gpu_scene(kiv::make_opengl_renderer(width, height, {choice.empty() ? "auto" : choice}, error), error);
}

void list_opengl(DeviceList& list) {
    std::string error;
    const std::vector<kiv::OpenGlDevice> devices = kiv::list_opengl_devices(error);
    if (devices.empty()) list.problems.push_back({"opengl", error});
    for (const kiv::OpenGlDevice& device : devices)
        list.devices.push_back(
            {device.choice == "auto" ? "opengl" : "opengl:" + device.choice, "opengl", device.info, device.problem});
}

// KIV_VULKAN_DEVICE steers the choice of "vulkan" alone; a numbered device
// is that one, with the environment's other options (validation).
std::optional<RenderSetup> vulkan_setup(const std::string& choice, unsigned width, unsigned height,
                                        std::string& error) {
    kiv::VulkanOptions options = kiv::vulkan_options_from_environment();
    if (!choice.empty()) options.device = choice;
    return with_gpu_scene(kiv::make_vulkan_renderer(width, height, options, error), error);
}

void list_vulkan(DeviceList& list) {
    std::string error;
    const std::vector<kiv::VulkanDevice> devices = kiv::list_vulkan_devices(error);
    if (devices.empty()) list.problems.push_back({"vulkan", error});
    for (const kiv::VulkanDevice& device : devices) {
        kiv::DeviceInfo info;
        info.api = "Vulkan";
        info.name = device.name;
        info.version = device.api_version;
        info.driver = device.driver;
        info.device = "Vulkan device " + std::to_string(device.index) + (device.uuid.empty() ? "" : " (" + device.uuid + ")");
        info.drm_device = device.drm_device;
        info.cpu_rasteriser = device.cpu;
        list.devices.push_back({"vulkan:" + std::to_string(device.index), "vulkan", info, {}});
    }
}

struct RendererEntry {
    const char* name;
    bool (*available)();
    // Whether a device id may follow the name: "opengl:0".
    bool numbered;
    std::optional<RenderSetup> (*make)(const std::string& choice, unsigned width, unsigned height, std::string& error);
    void (*list)(DeviceList& list);
    // Whether listing it calls into a driver (see listing_calls_a_driver).
    bool driver;
};

bool always() { return true; }

const RendererEntry renderers[] = {
    {"software", always, false, software_setup, list_software, false},
    {"opengl", kiv::opengl_backend_available, true, opengl_setup, list_opengl, true},
    {"vulkan", kiv::vulkan_backend_available, true, vulkan_setup, list_vulkan, true},
};

// The entry of an available renderer, or null.
const RendererEntry* available_renderer(const std::string& name) {
    for (const RendererEntry& entry : renderers)
        if (name == entry.name && entry.available()) return &entry;
    return nullptr;
}

// The renderer an id names and the choice after its colon; null with the
// reason when the id is not one.
const RendererEntry* parse_id(const std::string& id, std::string& choice, std::string& error) {
    const std::size_t colon = id.find(':');
    const std::string name = id.substr(0, colon);
    choice = colon == std::string::npos ? std::string() : id.substr(colon + 1);
    for (const RendererEntry& entry : renderers) {
        if (name != entry.name) continue;
        if (colon == std::string::npos) return &entry;
        const bool digits = !choice.empty() && choice.size() <= 9 &&
                            std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (entry.numbered && digits) return &entry;
        error = entry.numbered ? "device '" + id + "': after '" + name + ":' comes a device number, as `devices` lists them"
                               : "device '" + id + "': the " + name + " renderer has one device, '" + name + "'";
        return nullptr;
    }
    error = "unknown device '" + id + "' (renderers: " + renderer_list() + "; `artifact-scan devices` lists the devices)";
    return nullptr;
}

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

DeviceList list_devices() {
    DeviceList list;
    for (const RendererEntry& entry : renderers)
        if (entry.available()) entry.list(list);
    return list;
}

DeviceList list_renderer_devices(const std::string& renderer) {
    DeviceList list;
    if (const RendererEntry* entry = available_renderer(renderer)) {
        entry->list(list);
    } else {
        list.problems.push_back({renderer, "this build has no " + renderer + " renderer (renderers: " +
                                               renderer_list() + ")"});
    }
    return list;
}

bool listing_calls_a_driver(const std::string& renderer) {
    const RendererEntry* entry = available_renderer(renderer);
    return entry == nullptr || entry->driver;
}

bool valid_device_id(const std::string& id, std::string& error) {
    std::string choice;
    const RendererEntry* entry = parse_id(id, choice, error);
    if (entry != nullptr && !entry->available())
        error = "device '" + id + "': this build has no " + entry->name + " renderer (renderers: " + renderer_list() + ")";
    return entry != nullptr && entry->available();
}

std::optional<RenderSetup> make_render_setup(const std::string& id, unsigned width, unsigned height,
                                             std::string& error) {
    // A renderer this build lacks is still known: its stub says why it cannot be had.
    std::string choice;
    const RendererEntry* entry = parse_id(id, choice, error);
    if (entry == nullptr) return std::nullopt;
    return entry->make(choice, width, height, error);
}

}  // namespace artifact_scan
