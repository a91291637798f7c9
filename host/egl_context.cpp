/*
 * Finds an EGL display that can make a windowless OpenGL context and hands out contexts on it.
 * When no context lives, EglContext::create lists candidate displays, tries them in order and
 * stores the first that works in a process-wide record; while contexts live, further calls go
 * straight to that display. One mutex guards the record and its count of contexts, and the
 * destructor that brings the count to zero clears the choice. Failure reasons are passed up as
 * text and joined into the caller's message. A new context is current on the thread that made it;
 * another thread must call make_current before using GL.
 */
#include "egl_context.h"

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

// eglGetError reports the calling thread's latest EGL call and resets the code, so this must run
// straight after the failing call and once per failure. A result reads "eglMakeCurrent failed
// (EGL_BAD_ACCESS)".
std::string failed(const char* call) { return std::string(call) + " failed (" + egl_error_name(eglGetError()) + ")"; }

// Compares whole space-separated names, because a plain substring search would also accept longer
// ones: "EGL_EXT_device_drm" must not match "EGL_EXT_device_drm_render_node". A null list, which
// eglQueryString returns on failure, counts as empty.
bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        // Needed to end the loop at the last name: npos + 1 wraps to 0, so remove_prefix would
        // remove nothing and the same name would be compared forever.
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
    // Stays false for the surfaceless and default displays whatever they render with, which is why
    // create also looks at the renderer's name.
    bool software = false;
    std::string drm_device{};
};

// The displays to try, best first; empty with `error` set when
// KIV_EGL_DEVICE names no device.
std::vector<Candidate> candidates(std::string& error) {
    // Null when EGL has no client extensions; the checks below then all fail, and automatic choice
    // is left with the default display alone.
    const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    std::vector<Candidate> hardware;
    std::vector<Candidate> software;
    // Keeps EGL's own order, so that index 1 in KIV_EGL_DEVICE picks the entry named "EGL device
    // 1" however the devices split into hardware and software.
    std::vector<Candidate> all_devices;
    if (has_extension(client_extensions, "EGL_EXT_device_enumeration") &&
        has_extension(client_extensions, "EGL_EXT_platform_device")) {
        const auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        const auto query_device_string =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        EGLint count = 0;
        if (query_devices != nullptr && query_device_string != nullptr && query_devices(0, nullptr, &count) &&
            count > 0) {
            std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
            query_devices(count, devices.data(), &count);
            // The second query writes back how many devices it returned, so the unused tail is
            // dropped if there are fewer than first counted.
            devices.resize(static_cast<std::size_t>(count));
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
                Candidate candidate{name, EGL_PLATFORM_DEVICE_EXT, devices[index], is_software, drm_device};
                all_devices.push_back(candidate);
                (is_software ? software : hardware).push_back(candidate);
            }
        }
    }

    // Unset, empty and "auto" all lead to the automatic order at the end. Any other value
    // restricts the choice, with no fallback to other displays if the chosen ones fail.
    const char* wanted = std::getenv("KIV_EGL_DEVICE");
    if (wanted != nullptr && *wanted != '\0' && std::string_view(wanted) != "auto") {
        if (std::string_view(wanted) == "software") {
            if (software.empty()) error = "KIV_EGL_DEVICE=software, but EGL lists no software device";
            return software;
        }
        char* end = nullptr;
        const unsigned long index = std::strtoul(wanted, &end, 10);
        // The whole value must be a number within the list. With three devices, "2" is accepted,
        // "3" is out of range and "2x" stops at the x; "-1" wraps to a huge value and is out of
        // range too.
        if (*end != '\0' || index >= all_devices.size()) {
            error = std::string("KIV_EGL_DEVICE=") + wanted + " names no EGL device (" +
                    std::to_string(all_devices.size()) + " found; use an index, \"software\" or \"auto\")";
            return {};
        }
        return {all_devices[index]};
    }

    // The order is the policy, because create stops at the first display that works: software
    // devices come after all hardware ones. The default display is always added, so an automatic
    // list is never empty.
    std::vector<Candidate> result = hardware;
    result.insert(result.end(), software.begin(), software.end());
    if (has_extension(client_extensions, "EGL_MESA_platform_surfaceless"))
        result.push_back({"Mesa surfaceless platform", EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY});
    result.push_back({"default EGL display", 0, nullptr});
    return result;
}

// Plain handles without a destructor: on success they pass to an EglContext, which destroys them.
struct ContextParts {
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

// A GL 3.3 core context on an initialised display, current on this thread;
// false with `error` set when the display cannot make one.
bool make_context(EGLDisplay display, ContextParts& parts, std::string& error) {
    // The bound API is per thread and starts as OpenGL ES; eglCreateContext makes a context for
    // whichever is bound, so this must come first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "no desktop OpenGL: " + failed("eglBindAPI");
        return false;
    }
    // With this extension a context can be made current with no surface; without it a pbuffer has
    // to stand in.
    const bool surfaceless = has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    const EGLint config_attributes[] = {
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
        // A mask: 0 accepts every config, as no surface is made.
        EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint config_count = 0;
    // Finding no match is not an error to EGL, which returns true with a count of 0, so both are
    // checked.
    if (!eglChooseConfig(display, config_attributes, &config, 1, &config_count) || config_count == 0) {
        error = "no RGBA8 OpenGL configuration";
        return false;
    }
    const EGLint context_attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE};
    parts.context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (parts.context == EGL_NO_CONTEXT) {
        error = "no OpenGL 3.3 core context: " + failed("eglCreateContext");
        return false;
    }
    if (!surfaceless) {
        const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        parts.surface = eglCreatePbufferSurface(display, config, pbuffer_attributes);
        if (parts.surface == EGL_NO_SURFACE) {
            // The message is built before eglDestroyContext, which would replace the error code.
            error = failed("eglCreatePbufferSurface");
            eglDestroyContext(display, parts.context);
            return false;
        }
    }
    // On success this replaces whatever OpenGL context the calling thread had current, so a caller
    // that still needs its earlier one must make it current again.
    if (!eglMakeCurrent(display, parts.surface, parts.surface, parts.context)) {
        error = failed("eglMakeCurrent");
        if (parts.surface != EGL_NO_SURFACE) eglDestroySurface(display, parts.surface);
        eglDestroyContext(display, parts.context);
        return false;
    }
    return true;
}

// The one display of the process and how many contexts live on it. Never
// destroyed, so a context that outlives static destruction still finds it.
struct SharedDisplay {
    // Guards every field below; create and the destructor hold it for their whole run, so two
    // threads cannot choose different displays at once.
    std::mutex mutex;
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string name;
    bool software = false;  // EGL marks it as Mesa's software device
    std::string drm_device;
    // Zero means that no display is chosen and `display` is EGL_NO_DISPLAY.
    int contexts = 0;
};

SharedDisplay& shared_display() {
    static auto* const shared = new SharedDisplay;
    return *shared;
}

// Mesa's CPU rasterisers, reached through a display that does not say so
// (the surfaceless platform, the default display).
bool is_cpu_renderer(const std::string& renderer) {
    // Searched for anywhere in the string, since GL_RENDERER may carry more text around the name;
    // case matters.
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
        if (renderer.find(name) != std::string::npos) return true;
    return false;
}

// Needs a current context. glGetString can return null, from which a std::string must not be
// built, hence the "?".
std::string gl_string(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text != nullptr ? text : "?";
}

}  // namespace

std::shared_ptr<EglContext> EglContext::create(std::string& error) {
    SharedDisplay& shared = shared_display();
    const std::lock_guard lock(shared.mutex);
    ContextParts parts;
    // Living contexts tie the process to their display, so a failure here is final and no other
    // candidate is tried.
    if (shared.contexts > 0) {
        std::string reason;
        if (!make_context(shared.display, parts, reason)) {
            error = "cannot make an OpenGL context on " + shared.name + ": " + reason;
            return nullptr;
        }
    } else {
        std::string choice_error;
        const std::vector<Candidate> tried = candidates(choice_error);
        if (tried.empty()) {
            error = choice_error;
            return nullptr;
        }
        std::ostringstream reasons;
        for (const Candidate& candidate : tried) {
            EGLDisplay display = candidate.platform == 0
                                     ? eglGetDisplay(EGL_DEFAULT_DISPLAY)
                                     : eglGetPlatformDisplay(candidate.platform, candidate.native_display, nullptr);
            std::string reason;
            EGLint major = 0;
            EGLint minor = 0;
            if (display == EGL_NO_DISPLAY) {
                reason = failed("eglGetDisplay");
            } else if (!eglInitialize(display, &major, &minor)) {
                reason = failed("eglInitialize");
            } else if (make_context(display, parts, reason)) {
                // Recorded only once a context exists, so a display still unset after the loop
                // means that every candidate failed.
                shared.display = display;
                shared.name = candidate.name;
                shared.software = candidate.software;
                shared.drm_device = candidate.drm_device;
                break;
            }
            // Reached only by failures, as success leaves the loop. Each adds a part such as ";
            // EGL device 0: eglInitialize failed (EGL_BAD_ALLOC)", which follows the general
            // message.
            reasons << "; " << candidate.name << ": " << reason;
        }
        if (shared.display == EGL_NO_DISPLAY) {
            error = "no EGL display can make an OpenGL context (is a GL driver installed?)" + reasons.str();
            eglReleaseThread();
            return nullptr;
        }
    }
    ++shared.contexts;
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<EglContext> made(new EglContext(shared.display, parts.context, parts.surface));
    DeviceInfo& info = made->device_info_;
    info.api = "OpenGL";
    // These queries work because make_context has just made the new context current on this
    // thread.
    info.name = gl_string(GL_RENDERER);
    info.vendor = gl_string(GL_VENDOR);
    info.version = gl_string(GL_VERSION);
    info.device = shared.name;
    info.drm_device = shared.drm_device;
    info.cpu_rasteriser = shared.software || is_cpu_renderer(info.name);
    made->description_ = shared.name + ": " + info.name + ", OpenGL " + info.version;
    return made;
}

EglContext::~EglContext() {
    SharedDisplay& shared = shared_display();
    const std::lock_guard lock(shared.mutex);
    // eglGetCurrentContext answers for the bound API, so that is checked first. A context that is
    // still current would only be marked for destruction, not destroyed.
    if (eglQueryAPI() == EGL_OPENGL_API && eglGetCurrentContext() == context_)
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    eglDestroyContext(display_, context_);
    if (--shared.contexts == 0) {
        // The next context chooses again. The display itself stays
        // initialised: terminating it unloads the driver, which then leaves
        // behind what it never freed, and not every driver survives being
        // loaded twice in one process.
        eglReleaseThread();
        // create takes any value other than EGL_NO_DISPLAY as proof that a candidate worked, so a
        // stale one would hide a complete failure.
        shared.display = EGL_NO_DISPLAY;
        shared.name.clear();
        shared.software = false;
        shared.drm_device.clear();
    }
}

bool EglContext::make_current() {
    // The current context is kept per client API, and a new thread starts
    // with OpenGL ES bound.
    if (eglQueryAPI() != EGL_OPENGL_API && !eglBindAPI(EGL_OPENGL_API)) return false;
    if (eglGetCurrentContext() == context_) return true;
    // Fails when the context is current on another thread, as EGL allows it on one at a time. Only
    // false is returned; the reason remains in eglGetError.
    return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

}  // namespace kiv::gl
