#include "kiv/renderer.h"

#include <algorithm>

#include "kiv/texture.h"

namespace kiv {

GpuRenderTarget::~GpuRenderTarget() = default;
RendererBackend::~RendererBackend() = default;
ReadBackObserver::~ReadBackObserver() = default;

Renderer::Renderer(std::unique_ptr<RendererBackend> backend)
    : backend_(std::move(backend)), api_type_(backend_->default_api_type()) {}

Renderer::~Renderer() {
    // Targets may hold backend resources; free them while the backend lives.
    targets_.clear();
}

GpuRenderTarget* Renderer::create_render_target(unsigned width, unsigned height) {
    auto target = backend_->create_render_target(width, height);
    if (!target) return nullptr;
    targets_.push_back(std::move(target));
    return targets_.back().get();
}

bool Renderer::destroy_render_target(GpuRenderTarget* target) {
    const auto found = std::find_if(targets_.begin(), targets_.end(),
                                    [target](const auto& owned) { return owned.get() == target; });
    if (found == targets_.end()) return false;
    if (backend_->draw_target() == target) backend_->set_draw_target(nullptr);
    targets_.erase(found);
    return true;
}

bool Renderer::owns(const GpuRenderTarget* target) const {
    return std::any_of(targets_.begin(), targets_.end(),
                       [target](const auto& owned) { return owned.get() == target; });
}

bool Renderer::read_framebuffer(Texture& destination) {
    ++read_backs_[static_cast<std::size_t>(ReadBackPath::framebuffer)];
    if (!backend_->read_framebuffer(destination)) return false;
    if (observer_ != nullptr) observer_->frame_read_back(ReadBackPath::framebuffer, destination);
    return true;
}

bool Renderer::read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) {
    ++read_backs_[static_cast<std::size_t>(path)];
    if (!owns(&target) || !backend_->read_render_target(target, destination, path)) return false;
    if (observer_ != nullptr) observer_->frame_read_back(path, destination);
    return true;
}

std::uint64_t Renderer::read_back_count(ReadBackPath path) const {
    return read_backs_[static_cast<std::size_t>(path)];
}

}  // namespace kiv
