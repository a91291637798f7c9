// SPDX-License-Identifier: MIT
// The OpenGL backend's entry points in builds without it: the host can still
// offer the choice and tell the user why it cannot be made.
#include "kiv/opengl_backend.h"

namespace kiv {

bool opengl_backend_available() { return false; }

namespace {
const char* const missing = "this build has no OpenGL backend (EGL and OpenGL were not found when it was configured)";
}

std::unique_ptr<Renderer> make_opengl_renderer(unsigned /*width*/, unsigned /*height*/,
                                               const OpenGlOptions& /*options*/, std::string& error) {
    error = missing;
    return nullptr;
}

std::vector<OpenGlDevice> list_opengl_devices(std::string& error) {
    error = missing;
    return {};
}

}  // namespace kiv
