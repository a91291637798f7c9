#pragma once

#include <EGL/egl.h>

#include <memory>
#include <string>

#include "kiv/renderer_backend.h"

namespace kiv::gl {

// A desktop OpenGL 3.3 core context without a window: on a surfaceless
// display where the driver allows it, else with a 1 × 1 pbuffer that is never
// drawn to (all drawing goes to framebuffer objects).
//
// The contexts that live at one time share one EGL display, because EGL
// keeps one display per device and terminating it would pull it from under
// the others. It is chosen again whenever a context is made while none
// lives, and never terminated (see the destructor). It is the first that
// makes a context of, in order: the device
// named by KIV_EGL_DEVICE (an index, or "software" for Mesa's software
// device), else every hardware device, then the software device, then Mesa's
// surfaceless platform, then the default display.
class EglContext {
public:
    // Null with a message naming every display tried and why it failed.
    static std::shared_ptr<EglContext> create(std::string& error);
    ~EglContext();

    // Makes the context current on the calling thread, unless it already is.
    bool make_current();
    // Which display was chosen and what GL_RENDERER and GL_VERSION say.
    const std::string& description() const { return description_; }
    // The same, field by field, with GL_VENDOR and whether it is a CPU rasteriser.
    const DeviceInfo& device_info() const { return device_info_; }

    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

private:
    EglContext(EGLDisplay display, EGLContext context, EGLSurface surface)
        : display_(display), context_(context), surface_(surface) {}

    EGLDisplay display_;
    EGLContext context_;
    EGLSurface surface_;
    std::string description_;
    DeviceInfo device_info_;
};

}  // namespace kiv::gl
