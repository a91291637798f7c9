// SPDX-License-Identifier: MIT
// The renderer: it owns its backend and the render targets made through it, and hands each
// read-back to the backend, counting it by path and telling the observer when it succeeds.
#include "kiv/renderer.h"

#include <algorithm>

#include "kiv/texture.h"

namespace kiv {

// Puts one interface over a rendering backend, owning both the backend and the render targets made
// through it. Drawing state stays in the backend; this layer checks that a target is its own,
// counts read-backs by path and tells an optional observer about those that succeed.
GpuRenderTarget::~GpuRenderTarget() = default;
RendererBackend::~RendererBackend() = default;
ReadBackObserver::~ReadBackObserver() = default;

// Reads the API type through the member because the parameter is already moved from; the backend
// must not be null, and owned_backend must stay declared before api_type.
Renderer::Renderer(std::unique_ptr<RendererBackend> backend)
    : owned_backend(std::move(backend)), api_type(owned_backend->default_api_type()) {}

Renderer::~Renderer() {
    // Targets may hold backend resources; free them while the backend lives.
    targets.clear();
}

GpuRenderTarget* Renderer::create_render_target(unsigned width, unsigned height) {
    auto target = owned_backend->create_render_target(width, height);
    if (!target) return nullptr;
    targets.push_back(std::move(target));
    // The caller gets a borrowed pointer, good until destroy_render_target or the renderer's end.
    return targets.back().get();
}

bool Renderer::destroy_render_target(GpuRenderTarget* target) {
    const auto found = std::find_if(targets.begin(), targets.end(),
                                    [target](const auto& owned) { return owned.get() == target; });
    if (found == targets.end()) return false;
    // Unbind the target before erasing it, or the backend would go on drawing into freed memory.
    if (owned_backend->draw_target() == target) owned_backend->set_draw_target(nullptr);
    targets.erase(found);
    return true;
}

bool Renderer::owns(const GpuRenderTarget* target) const {
    return std::any_of(targets.begin(), targets.end(),
                       [target](const auto& owned) { return owned.get() == target; });
}

bool Renderer::read_framebuffer(Texture& destination) {
    // Counted before the attempt, so failed read-backs are included.
    ++read_backs[static_cast<std::size_t>(ReadBackPath::framebuffer)];
    if (!owned_backend->read_framebuffer(destination)) return false;
    if (observer != nullptr) observer->frame_read_back(ReadBackPath::framebuffer, destination);
    return true;
}

bool Renderer::read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) {
    ++read_backs[static_cast<std::size_t>(path)];
    // A target the renderer does not own is refused before the backend sees it, though the request
    // has been counted.
    if (!owns(&target) || !owned_backend->read_render_target(target, destination, path)) return false;
    if (observer != nullptr) observer->frame_read_back(path, destination);
    return true;
}

std::uint64_t Renderer::read_back_count(ReadBackPath path) const {
    return read_backs[static_cast<std::size_t>(path)];
}

}  // namespace kiv
