// SPDX-License-Identifier: MIT
// A preloaded library that makes a device misbehave the ways unstable GPUs
// do, by wrapping the driver entry points the host library calls (and, for
// the software renderer, which has no driver, its read-back). Steered by
// KIV_FAULT_SHIM="FAULT[:K[:DEVICE]]"; it acts only in a stress run's device
// processes, and with DEVICE only in that device's:
//   hang-readback:K  the K-th read-back (glReadPixels or glGetTexImage,
//                    vkWaitForFences, the software read-back) never returns
//   segv:K, abort:K  the K-th read-back raises SIGSEGV or calls abort()
//   lost:K           from the K-th read-back the device is lost: Vulkan
//                    calls return VK_ERROR_DEVICE_LOST, OpenGL reports a
//                    context reset and reads nothing
//   oom:K            the K-th OpenGL read-back fails with GL_OUT_OF_MEMORY
//   hang-finish:K    the K-th glFinish never returns
//   fence-never-signals:K
//                    from the K-th wait, Vulkan fences time out for ever
//   hang-start       making the context or device never returns
//   hang-teardown    taking the device down never returns
//   sw-hang-readback:K, sw-segv:K, sw-abort:K
//                    the same for the software renderer's read-back
//   sw-slow:K        from the K-th, every software read-back takes 0.7 s
//                    longer, and the K-th 1.5 s: a slow device, not a hung one
#include <EGL/egl.h>
#include <GL/gl.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#ifndef GL_GUILTY_CONTEXT_RESET
#define GL_GUILTY_CONTEXT_RESET 0x8253
#endif

namespace kiv {
class Renderer;
class Texture;
}  // namespace kiv

namespace {

struct Fault {
    std::string kind;  // empty: none here
    long from = 1;
};

const Fault& fault() {
    static const Fault chosen = [] {
        Fault made;
        const char* setting = std::getenv("KIV_FAULT_SHIM");
        if (setting == nullptr) return made;
        std::string text(setting);
        std::string device;
        const std::size_t first = text.find(':');
        if (first != std::string::npos) {
            const std::size_t second = text.find(':', first + 1);
            made.from = std::atol(text.substr(first + 1, second - first - 1).c_str());
            if (second != std::string::npos) device = text.substr(second + 1);
            text.resize(first);
        }
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        const std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (command.find("__device") == std::string::npos) return made;
        if (!device.empty() && command.find("\"id\":\"" + device + "\"") == std::string::npos) return made;
        made.kind = text;
        return made;
    }();
    return chosen;
}

bool is(const char* kind) { return fault().kind == kind; }

[[noreturn]] void hang() {
    for (;;) pause();
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<long> read_backs{0};

// Counts a read-back of the driver's (or, `software`, of the software
// renderer's); true when the device is lost from this one on.
bool read_back_fails(bool software = false) {
    const char* prefix = software ? "sw-" : "";
    if (software != (fault().kind.rfind("sw-", 0) == 0)) return false;
    const long count = ++read_backs;
    if (count < fault().from) return false;
    const std::string kind = fault().kind.substr(std::strlen(prefix));
    if (kind == "slow") usleep(count == fault().from ? 1'500'000 : 700'000);
    if (count == fault().from) {
        if (kind == "hang-readback") hang();
        if (kind == "segv") raise(SIGSEGV);
        if (kind == "abort") std::abort();
    }
    return kind == "lost" || (kind == "oom" && count == fault().from);
}

std::atomic<long> finishes{0};
std::atomic<long> fence_waits{0};
std::atomic<bool> gl_lost{false};
std::atomic<bool> gl_oom{false};

}  // namespace

extern "C" {

void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels) {
    if (read_back_fails()) {
        (is("lost") ? gl_lost : gl_oom) = true;
        return;
    }
    next<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels")(x, y, width, height, format,
                                                                                       type, pixels);
}

void glGetTexImage(GLenum target, GLint level, GLenum format, GLenum type, void* pixels) {
    if (read_back_fails()) {
        (is("lost") ? gl_lost : gl_oom) = true;
        return;
    }
    next<void (*)(GLenum, GLint, GLenum, GLenum, void*)>("glGetTexImage")(target, level, format, type, pixels);
}

void glFinish() {
    if (is("hang-finish") && ++finishes >= fault().from) hang();
    next<void (*)()>("glFinish")();
}

GLenum glGetGraphicsResetStatus() {
    if (gl_lost) return GL_GUILTY_CONTEXT_RESET;
    return next<GLenum (*)()>("glGetGraphicsResetStatus")();
}

GLenum glGetError() {
    if (gl_oom.exchange(false)) return GL_OUT_OF_MEMORY;
    return next<GLenum (*)()>("glGetError")();
}

EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes) {
    if (is("hang-start")) hang();
    return next<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>("eglCreateContext")(
        display, config, share, attributes);
}

EGLBoolean eglDestroyContext(EGLDisplay display, EGLContext context) {
    if (is("hang-teardown")) hang();
    return next<EGLBoolean (*)(EGLDisplay, EGLContext)>("eglDestroyContext")(display, context);
}

VkResult vkCreateDevice(VkPhysicalDevice physical, const VkDeviceCreateInfo* info, const VkAllocationCallbacks* allocator,
                        VkDevice* device) {
    if (is("hang-start")) hang();
    return next<PFN_vkCreateDevice>("vkCreateDevice")(physical, info, allocator, device);
}

VkResult vkQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits, VkFence fence) {
    if (is("lost") && read_backs >= fault().from) return VK_ERROR_DEVICE_LOST;
    return next<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, count, submits, fence);
}

VkResult vkWaitForFences(VkDevice device, uint32_t count, const VkFence* fences, VkBool32 all, uint64_t timeout) {
    if (is("fence-never-signals") && ++fence_waits >= fault().from) {
        usleep(static_cast<useconds_t>(std::min<uint64_t>(timeout / 1000, 10'000'000)));
        return VK_TIMEOUT;
    }
    if (read_back_fails()) return VK_ERROR_DEVICE_LOST;
    return next<PFN_vkWaitForFences>("vkWaitForFences")(device, count, fences, all, timeout);
}

VkResult vkDeviceWaitIdle(VkDevice device) {
    if (is("hang-teardown")) hang();
    return next<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
}

// The software renderer's read-back, as the scanner and the tool call it.
bool _ZN3kiv7Texture38update_pixmap_rgba_u8_from_framebufferEPNS_8RendererE(kiv::Texture* texture,
                                                                           kiv::Renderer* renderer) {
    using Real = bool (*)(kiv::Texture*, kiv::Renderer*);
    static const Real real = next<Real>("_ZN3kiv7Texture38update_pixmap_rgba_u8_from_framebufferEPNS_8RendererE");
    if (read_back_fails(true)) return false;
    return real(texture, renderer);
}

}  // extern "C"
