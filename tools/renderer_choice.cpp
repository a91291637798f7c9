#include "renderer_choice.h"

#include "kiv/opengl_backend.h"
#include "kiv/software_backend.h"

namespace artifact_scan {

std::vector<std::string> renderer_names() {
    if (kiv::opengl_backend_available()) return {"software", "opengl"};
    return {"software"};
}

std::unique_ptr<kiv::Renderer> make_renderer(const std::string& name, unsigned width, unsigned height,
                                             std::string& error) {
    std::unique_ptr<kiv::Renderer> renderer;
    if (name == "software") {
        renderer = kiv::make_software_renderer(width, height);
    } else if (name == "opengl" && kiv::opengl_backend_available()) {
        // The backend's own message says what failed: no display, no context, the size.
        return kiv::make_opengl_renderer(width, height, error);
    } else {
        std::string known;
        for (const auto& candidate : renderer_names()) known += (known.empty() ? "" : ", ") + candidate;
        error = "unknown renderer '" + name + "' (available: " + known + ")";
        return nullptr;
    }
    if (!renderer)
        error = "the " + name + " renderer cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                " framebuffer";
    return renderer;
}

}  // namespace artifact_scan
