// SPDX-License-Identifier: MIT
// The OpenGL backend's tie to EGL: a context without a window, on the display of the
// device a choice names.
#pragma once

#include <EGL/egl.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/renderer_backend.h"

namespace kiv::gl {

// A desktop OpenGL 3.3 core context without a window: on a surfaceless
// display where the driver allows it, else with a 1 × 1 pbuffer that is never
// drawn to (all drawing goes to framebuffer objects).
//
// Each context is made on the display of the device its choice names, so
// contexts on several devices can live at once, each current on its own
// thread. A choice is "auto" (or empty): the device KIV_EGL_DEVICE names
// when it is set, else the first that makes a context of every hardware
// device, the software device, Mesa's surfaceless platform and the default
// display; "software": Mesa's software device; or the index of an EGL
// device. Displays are never terminated (see the destructor).
class EglContext {
public:
    // Null with a message naming every display tried and why it failed.
    static std::shared_ptr<EglContext> create(const std::string& choice, std::string& error);
    // The devices EGL lists, by index: "EGL device 0 (software)", ...
    static std::vector<std::string> device_names();
    ~EglContext();

    // Makes the context current on the calling thread, unless it already is.
    bool make_current();
    // Which display was chosen and what GL_RENDERER and GL_VERSION say.
    const std::string& description() const { return description_text; }
    // The same, field by field, with GL_VENDOR and whether it is a CPU rasteriser.
    const DeviceInfo& device_info() const { return info; }
    // Whether the context is lost on a GPU reset and reports it.
    bool robust() const { return robust_context; }

    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

private:
    EglContext(EGLDisplay egl_display, EGLContext egl_context, EGLSurface egl_surface)
        : display(egl_display), context(egl_context), surface(egl_surface) {}

    EGLDisplay display;
    EGLContext context;
    EGLSurface surface;
    std::string description_text;
    DeviceInfo info;
    bool robust_context = false;
};

}  // namespace kiv::gl
