#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kiv/renderer.h"

namespace artifact_scan {

// The names --renderer accepts, in the order --help lists them.
std::vector<std::string> renderer_names();

// The one place that maps a renderer name to a backend. Null, with a
// one-line reason in `error`, for an unknown name or a size the backend
// cannot make.
std::unique_ptr<kiv::Renderer> make_renderer(const std::string& name, unsigned width, unsigned height,
                                             std::string& error);

}  // namespace artifact_scan
