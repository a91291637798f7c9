// SPDX-License-Identifier: MIT
// A preloaded library that makes a device misbehave the ways unstable GPUs
// do, by wrapping the driver entry points the host library calls (and, for
// the software renderer, which has no driver, its read-back). Steered by
// KIV_FAULT_SHIM="FAULT[:K[:DEVICE]]". The faults below act only in a
// stress run's device processes, and with DEVICE only in that device's:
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
//   sw-helper-hang-readback:K
//                    the K-th software read-back starts a helper process,
//                    as some drivers do, and never returns; with
//                    KIV_FAULT_SHIM_PIDS set, "DEVICE_PID HELPER_PID" is
//                    written to that file once the helper runs
//   sw-slow:K        from the K-th, every software read-back takes 0.7 s
//                    longer, and the K-th 1.5 s: a slow device, not a hung one
//   sw-corrupt-row:K from the K-th (0 or 1: from the first), every software
//                    read-back, of the framebuffer or a render target (the
//                    first path), has its middle row wrong (red, green and blue
//                    inverted) while the surface itself is right: a GPU wrong
//                    the same way in every frame, the first too, everywhere
//   sw-corrupt-framebuffer:K
//                    the same for framebuffer read-backs alone (the K-th of
//                    them on): a fault tied to one surface
//   sw-glitch:K      only the K-th software read-back has that row wrong
//   sw-flaky:K       every K-th one has it wrong (2: the second of every two)
//   corrupt-row:K    from the K-th, every glReadPixels has that row wrong
// The list- faults act only in the processes that list a GPU API's devices
// (for `devices` and `stress --device all`), and with DEVICE only in the one
// of that renderer ("opengl", "vulkan"); K is not used:
//   list-hang        making an EGL context or a Vulkan instance never returns
//   list-segv        making one raises SIGSEGV
//   list-print       junk on stdout: from a library constructor, before the
//                    tool's main, and again when the driver is called
//   list-hang-exit   the process never ends: _exit, _Exit and the exit
//                    handlers hang, whatever it wrote before
#include <EGL/egl.h>
#include <GL/gl.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef GL_GUILTY_CONTEXT_RESET
#define GL_GUILTY_CONTEXT_RESET 0x8253
#endif

#include "kiv/renderer.h"
#include "kiv/texture.h"
#include "fault_choice.h"
#include "own_arguments.h"

namespace {

using kiv_test::Fault;

const Fault& fault() {
    static const Fault chosen = kiv_test::fault_from(std::getenv("KIV_FAULT_SHIM"), kiv_test::own_arguments());
    return chosen;
}

bool is(const char* kind) { return fault().kind == kind; }

[[noreturn]] void hang() {
    for (;;) pause();
}

// Text a driver might print, shaped like the listing's own answer so that
// a reader that takes stdout whole would be fooled or fail.
constexpr char junk[] = "{\"devices\": [], \"problems\": []} driver debug: hello from the driver\n";

// What a listing process meets when it asks the driver for a context or an
// instance.
void listing_driver_call() {
    if (is("list-hang")) hang();
    if (is("list-segv")) raise(SIGSEGV);
    if (is("list-print")) {
        std::fputs(junk, stdout);
        std::fflush(stdout);
    }
}

// Before the tool's main takes its channel away from stdout: straight onto
// the pipe to the parent, unbuffered and through stdio.
__attribute__((constructor)) void print_at_load() {
    if (!is("list-print")) return;
    if (write(STDOUT_FILENO, junk, sizeof junk - 1) < 0) return;
    std::fputs(junk, stdout);
    std::fflush(stdout);
}

__attribute__((destructor)) void hang_at_exit() {
    if (is("list-hang-exit")) hang();
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::atomic<long> read_backs{0};

// A driver's helper process: a child of the device process, in its process
// group, that waits for ever and knows nothing of the run.
void start_helper() {
    const pid_t helper = fork();
    if (helper == 0) hang();
    const char* pids = std::getenv("KIV_FAULT_SHIM_PIDS");
    if (helper < 0 || pids == nullptr) return;
    // Written whole under another name, so a reader never sees half of it.
    const std::string partial = std::string(pids) + ".part";
    if (std::FILE* file = std::fopen(partial.c_str(), "w")) {
        std::fprintf(file, "%ld %ld\n", static_cast<long>(getpid()), static_cast<long>(helper));
        if (std::fclose(file) == 0) std::rename(partial.c_str(), pids);
    }
}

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
        if (kind == "helper-hang-readback") {
            start_helper();
            hang();
        }
        if (kind == "segv") raise(SIGSEGV);
        if (kind == "abort") std::abort();
    }
    return kind == "lost" || (kind == "oom" && count == fault().from);
}

// Red, green and blue of `count` RGBA pixels inverted: every one of them
// differs from what it was, whatever it was.
void invert_row(std::uint8_t* pixels, long count) {
    for (long pixel = 0; pixel < count; ++pixel)
        for (int channel = 0; channel < 3; ++channel) pixels[4 * pixel + channel] ^= 0xff;
}

// The middle row of the framebuffer (`target` null) or of a render target,
// changed through the backend's own calls (this library links none of the
// host's): inverted when `put_back` is empty, else set to it. Gives the row
// as it was.
std::vector<kiv::vec4u8> change_middle_row(kiv::Renderer& renderer, kiv::GpuRenderTarget* target,
                                           const std::vector<kiv::vec4u8>& put_back) {
    kiv::RendererBackend& backend = renderer.backend();
    auto* drawing_into = const_cast<kiv::GpuRenderTarget*>(backend.draw_target());
    backend.set_draw_target(target);
    kiv::Texture frame;
    std::vector<kiv::vec4u8> was;
    const bool read = target == nullptr ? backend.read_framebuffer(frame)
                                        : backend.read_render_target(*target, frame, kiv::ReadBackPath::render_target);
    if (read && frame.get_height() > 0) {
        const unsigned row = frame.get_height() / 2;
        const auto pixels = frame.pixels().subspan(std::size_t{row} * frame.get_width(), frame.get_width());
        was.assign(pixels.begin(), pixels.end());
        std::vector<kiv::vec4u8> now = put_back.empty() ? was : put_back;
        if (put_back.empty()) invert_row(reinterpret_cast<std::uint8_t*>(now.data()), static_cast<long>(now.size()));
        for (unsigned column = 0; column < now.size(); ++column)
            backend.set_pixel(static_cast<int>(column), static_cast<int>(row), now[column]);
    }
    backend.set_draw_target(drawing_into);
    return was;
}

// Whether the software read-back numbered `count` comes back with the middle
// row wrong; render-target read-backs are counted only by the faults that
// change them.
bool software_row_wrong(long count, bool framebuffer) {
    const long from = fault().from;
    if (is("sw-corrupt-row")) return count >= from;
    if (is("sw-corrupt-framebuffer")) return framebuffer && count >= from;
    if (is("sw-glitch")) return count == std::max(from, 1L);
    if (is("sw-flaky")) return count % std::max(from, 1L) == 0;
    return false;
}
bool counts_render_targets() { return is("sw-corrupt-row") || is("sw-glitch") || is("sw-flaky"); }

// Wrong in the copy only: the row is changed for the read-back and put back
// after it, so the next read-back of the same frame is right again.
template <typename Read>
bool read_with_wrong_row(kiv::Renderer& renderer, kiv::GpuRenderTarget* target, Read read) {
    const std::vector<kiv::vec4u8> row = change_middle_row(renderer, target, {});
    const bool done = read();
    change_middle_row(renderer, target, row);
    return done;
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
    // Rows come bottom up: the image's middle row is this one of the buffer.
    if (is("corrupt-row") && read_backs >= fault().from && pixels != nullptr && format == GL_RGBA &&
        type == GL_UNSIGNED_BYTE && height > 0)
        invert_row(static_cast<std::uint8_t*>(pixels) + std::size_t(height - 1 - height / 2) * width * 4, width);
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
    listing_driver_call();
    return next<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>("eglCreateContext")(
        display, config, share, attributes);
}

EGLBoolean eglDestroyContext(EGLDisplay display, EGLContext context) {
    if (is("hang-teardown")) hang();
    return next<EGLBoolean (*)(EGLDisplay, EGLContext)>("eglDestroyContext")(display, context);
}

VkResult vkCreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                          VkInstance* instance) {
    listing_driver_call();
    return next<PFN_vkCreateInstance>("vkCreateInstance")(info, allocator, instance);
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

// A process ends through these whichever way it ends; the tool's processes
// call _Exit so as not to wait on a driver's exit handlers.
[[noreturn]] void _exit(int status) {
    if (is("list-hang-exit")) hang();
    next<void (*)(int)>("_exit")(status);
    __builtin_unreachable();
}

[[noreturn]] void _Exit(int status) {
    if (is("list-hang-exit")) hang();
    next<void (*)(int)>("_Exit")(status);
    __builtin_unreachable();
}

// The software renderer's read-back, as the scanner and the tool call it.
bool _ZN3kiv7Texture38update_pixmap_rgba_u8_from_framebufferEPNS_8RendererE(kiv::Texture* texture,
                                                                           kiv::Renderer* renderer) {
    using Real = bool (*)(kiv::Texture*, kiv::Renderer*);
    static const Real real = next<Real>("_ZN3kiv7Texture38update_pixmap_rgba_u8_from_framebufferEPNS_8RendererE");
    if (read_back_fails(true)) return false;
    if (renderer == nullptr || !software_row_wrong(read_backs, true)) return real(texture, renderer);
    return read_with_wrong_row(*renderer, nullptr, [&] { return real(texture, renderer); });
}

// A render target's read-back (the first path), for the faults that change it.
bool _ZN3kiv7Texture40update_pixmap_rgba_u8_from_render_targetEPNS_8RendererEPNS_15GpuRenderTargetEj(
    kiv::Texture* texture, kiv::Renderer* renderer, kiv::GpuRenderTarget* target, unsigned attachment) {
    using Real = bool (*)(kiv::Texture*, kiv::Renderer*, kiv::GpuRenderTarget*, unsigned);
    static const Real real =
        next<Real>("_ZN3kiv7Texture40update_pixmap_rgba_u8_from_render_targetEPNS_8RendererEPNS_15GpuRenderTargetEj");
    if (!counts_render_targets() || renderer == nullptr || target == nullptr)
        return real(texture, renderer, target, attachment);
    if (!software_row_wrong(++read_backs, false)) return real(texture, renderer, target, attachment);
    return read_with_wrong_row(*renderer, target, [&] { return real(texture, renderer, target, attachment); });
}

}  // extern "C"
