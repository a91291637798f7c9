// SPDX-License-Identifier: MIT
// Finding the EGL display a device choice names and making a robust GL 3.3 core context on
// it, trying each candidate display in turn and saying why each one failed.
#include "backends/opengl/egl_context.h"

#include <EGL/eglext.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace kiv::gl {

namespace {

const char* egl_error_name(EGLint code) {
    switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
    }
}

std::string failed(const char* call) { return std::string(call) + " failed (" + egl_error_name(eglGetError()) + ")"; }

bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// A display to try: `platform` 0 means eglGetDisplay(EGL_DEFAULT_DISPLAY).
struct Candidate {
    std::string name;
    EGLenum platform;
    void* native_display;
    bool software = false;
    std::string drm_device{};
};

// The devices EGL lists (EGL_EXT_device_enumeration), in its order; empty
// where the driver cannot enumerate them.
std::vector<Candidate> listed_devices() {
    const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!has_extension(client_extensions, "EGL_EXT_device_enumeration") ||
        !has_extension(client_extensions, "EGL_EXT_platform_device"))
        return {};
    const auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    const auto query_device_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLint count = 0;
    if (query_devices == nullptr || query_device_string == nullptr || !query_devices(0, nullptr, &count) || count <= 0)
        return {};
    std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
    query_devices(count, devices.data(), &count);
    devices.resize(static_cast<std::size_t>(count));
    std::vector<Candidate> listed;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const char* extensions = query_device_string(devices[index], EGL_EXTENSIONS);
        const bool is_software = has_extension(extensions, "EGL_MESA_device_software");
        std::string name = "EGL device " + std::to_string(index);
        std::string drm_device;
        if (is_software) {
            name += " (software)";
        } else if (has_extension(extensions, "EGL_EXT_device_drm")) {
            if (const char* file = query_device_string(devices[index], EGL_DRM_DEVICE_FILE_EXT)) {
                name += std::string(" (") + file + ")";
                drm_device = file;
            }
        }
        listed.push_back({name, EGL_PLATFORM_DEVICE_EXT, devices[index], is_software, drm_device});
    }
    return listed;
}

// The displays a choice tries, best first; empty with `error` set when it
// names no device. A choice from the environment is named as such.
std::vector<Candidate> candidates(const std::string& choice, std::string& error) {
    const std::vector<Candidate> devices = listed_devices();
    std::string wanted = choice;
    const char* environment = std::getenv("KIV_EGL_DEVICE");
    const bool from_environment = (wanted.empty() || wanted == "auto") && environment != nullptr &&
                                  *environment != '\0' && std::string_view(environment) != "auto";
    if (from_environment) wanted = environment;

    if (wanted == "software") {
        std::vector<Candidate> software;
        for (const Candidate& device : devices)
            if (device.software) software.push_back(device);
        if (software.empty())
            error = std::string(from_environment ? "KIV_EGL_DEVICE=software, but " : "") + "EGL lists no software device";
        return software;
    }
    if (!wanted.empty() && wanted != "auto") {
        char* end = nullptr;
        const unsigned long index = std::strtoul(wanted.c_str(), &end, 10);
        if (wanted[0] < '0' || wanted[0] > '9' || *end != '\0' || index >= devices.size()) {
            error = from_environment ? "KIV_EGL_DEVICE=" + wanted + " names no EGL device (" +
                                           std::to_string(devices.size()) +
                                           " found; use an index, \"software\" or \"auto\")"
                                     : "there is no EGL device '" + wanted + "' (" + std::to_string(devices.size()) +
                                           " found)";
            return {};
        }
        return {devices[index]};
    }

    std::vector<Candidate> result;
    for (const bool software : {false, true})
        for (const Candidate& device : devices)
            if (device.software == software) result.push_back(device);
    if (has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
        result.push_back({"Mesa surfaceless platform", EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY});
    result.push_back({"default EGL display", 0, nullptr});
    return result;
}

struct ContextParts {
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    bool robust = false;  // lost on a reset, and says so through glGetGraphicsResetStatus
};

// A GL 3.3 core context on an initialised display, current on this thread;
// false with `error` set when the display cannot make one.
bool make_context(EGLDisplay display, ContextParts& parts, std::string& error) {
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "no desktop OpenGL: " + failed("eglBindAPI");
        return false;
    }
    const bool surfaceless = has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    const EGLint config_attributes[] = {
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        // A mask: 0 accepts every config, as no surface is made.
        EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint config_count = 0;
    if (!eglChooseConfig(display, config_attributes, &config, 1, &config_count) || config_count == 0) {
        error = "no RGBA8 OpenGL configuration";
        return false;
    }
    // A context that is lost when the GPU resets, rather than one that goes
    // on handing out whatever its buffers hold, where the driver offers one:
    // through EGL_EXT_create_context_robustness, or EGL 1.5's own attribute.
    const bool robustness = has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_EXT_create_context_robustness");
    const EGLint strategies[] = {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                 EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_NONE};
    for (const EGLint strategy : strategies) {
        if (strategy != EGL_NONE && !robustness) continue;
        const EGLint context_attributes[] = {
            EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
            strategy, EGL_LOSE_CONTEXT_ON_RESET_EXT,
            EGL_NONE};
        parts.context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
        parts.robust = strategy != EGL_NONE;
        if (parts.context != EGL_NO_CONTEXT) break;
    }
    if (parts.context == EGL_NO_CONTEXT) {
        error = "no OpenGL 3.3 core context: " + failed("eglCreateContext");
        return false;
    }
    if (!surfaceless) {
        const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        parts.surface = eglCreatePbufferSurface(display, config, pbuffer_attributes);
        if (parts.surface == EGL_NO_SURFACE) {
            error = failed("eglCreatePbufferSurface");
            eglDestroyContext(display, parts.context);
            return false;
        }
    }
    if (!eglMakeCurrent(display, parts.surface, parts.surface, parts.context)) {
        error = failed("eglMakeCurrent");
        if (parts.surface != EGL_NO_SURFACE) eglDestroySurface(display, parts.surface);
        eglDestroyContext(display, parts.context);
        return false;
    }
    return true;
}

// Displays are set up and contexts made and destroyed one at a time.
std::mutex& egl_setup_mutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}

// Mesa's CPU rasterisers, reached through a display that does not say so
// (the surfaceless platform, the default display).
bool is_cpu_renderer(const std::string& renderer) {
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
        if (renderer.find(name) != std::string::npos) return true;
    return false;
}

std::string gl_string(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text != nullptr ? text : "?";
}

}  // namespace

std::vector<std::string> EglContext::device_names() {
    const std::lock_guard lock(egl_setup_mutex());
    std::vector<std::string> names;
    for (const Candidate& device : listed_devices()) names.push_back(device.name);
    return names;
}

std::shared_ptr<EglContext> EglContext::create(const std::string& choice, std::string& error) {
    const std::lock_guard lock(egl_setup_mutex());
    std::string choice_error;
    const std::vector<Candidate> tried = candidates(choice, choice_error);
    if (tried.empty()) {
        error = choice_error;
        return nullptr;
    }
    ContextParts parts;
    const Candidate* chosen = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    std::ostringstream reasons;
    std::string reason;
    for (const Candidate& candidate : tried) {
        // A device has one display, which stays initialised once it is
        // (see the destructor); initialising it again changes nothing.
        display = candidate.platform == 0 ? eglGetDisplay(EGL_DEFAULT_DISPLAY)
                                          : eglGetPlatformDisplay(candidate.platform, candidate.native_display, nullptr);
        reason.clear();
        EGLint major = 0;
        EGLint minor = 0;
        if (display == EGL_NO_DISPLAY) {
            reason = failed("eglGetDisplay");
        } else if (!eglInitialize(display, &major, &minor)) {
            reason = failed("eglInitialize");
        } else if (make_context(display, parts, reason)) {
            chosen = &candidate;
            break;
        }
        reasons << "; " << candidate.name << ": " << reason;
    }
    if (chosen == nullptr) {
        error = tried.size() == 1 ? "cannot make an OpenGL context on " + tried[0].name + ": " + reason
                                  : "no EGL display can make an OpenGL context (is a GL driver installed?)" + reasons.str();
        eglReleaseThread();
        return nullptr;
    }
    std::shared_ptr<EglContext> made(new EglContext(display, parts.context, parts.surface));
    made->robust_context = parts.robust;
    DeviceInfo& info = made->info;
    info.api = "OpenGL";
    info.name = gl_string(GL_RENDERER);
    info.vendor = gl_string(GL_VENDOR);
    info.version = gl_string(GL_VERSION);
    info.device = chosen->name;
    info.drm_device = chosen->drm_device;
    info.cpu_rasteriser = chosen->software || is_cpu_renderer(info.name);
    made->description_text = chosen->name + ": " + info.name + ", OpenGL " + info.version;
    return made;
}

EglContext::~EglContext() {
    const std::lock_guard lock(egl_setup_mutex());
    const bool opengl_bound = eglQueryAPI() == EGL_OPENGL_API;
    if (opengl_bound && eglGetCurrentContext() == context)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
    // The display itself stays initialised: terminating it unloads the
    // driver, which then leaves behind what it never freed, and not every
    // driver survives being loaded twice in one process; and other contexts
    // on the same device, on other threads, would lose it. This thread's
    // own EGL state goes once it holds no context any more.
    if (opengl_bound && eglGetCurrentContext() == EGL_NO_CONTEXT) eglReleaseThread();
}

bool EglContext::make_current() {
    // The current context is kept per client API, and a new thread starts
    // with OpenGL ES bound.
    if (eglQueryAPI() != EGL_OPENGL_API && !eglBindAPI(EGL_OPENGL_API)) return false;
    if (eglGetCurrentContext() == context) return true;
    return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
}

}  // namespace kiv::gl
