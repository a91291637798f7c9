#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_scene.h"
#include "kiv/renderer.h"

namespace artifact_scan {

// A renderer and the scene a stress run draws on it. The scene draws
// through the renderer's backend, so it is declared last and goes first.
struct RenderSetup {
    std::unique_ptr<kiv::Renderer> renderer;
    std::unique_ptr<FrameScene> scene;
};

// The one place that knows the renderers --renderer offers: their names,
// the default, and which backend and scene each name makes.
const char* default_renderer_name();
// The names this build offers, in the order --help lists them.
std::vector<std::string> renderer_names();
// The same, as "software, opengl, vulkan".
std::string renderer_list();

// Nothing, with a one-line reason in `error`, for an unknown name, a
// backend this build lacks, no device, a size the backend cannot make or a
// scene it cannot draw.
std::optional<RenderSetup> make_render_setup(const std::string& name, unsigned width, unsigned height,
                                             std::string& error);

}  // namespace artifact_scan
