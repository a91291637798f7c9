#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kiv/kiv_export.h"
#include "kiv/kiv_types.h"
#include "kiv/renderer_backend.h"

namespace kiv {

class Texture;

// The host's renderer as plug-ins see it: an API type and a source of frames.
// It owns one backend that does the drawing and the read-backs, and the
// render targets made through it. It counts read-backs by path, so a host can
// tell which one a module used.
class KIV_API Renderer {
public:
    explicit Renderer(std::unique_ptr<RendererBackend> backend);
    ~Renderer();

    KIV_API3D get_api_type() const { return api_type_; }
    // A host may present itself as another API; it decides which read-back
    // path plug-ins take for render targets.
    void set_api_type(KIV_API3D api_type) { api_type_ = api_type; }

    RendererBackend& backend() { return *backend_; }
    const RendererBackend& backend() const { return *backend_; }

    // The renderer keeps the target until it is destroyed itself or the
    // target is given back; null when the backend cannot make it. Giving back
    // the target being drawn into returns drawing to the framebuffer.
    GpuRenderTarget* create_render_target(unsigned width, unsigned height);
    bool destroy_render_target(GpuRenderTarget* target);
    bool owns(const GpuRenderTarget* target) const;

    // Read-backs, as called by Texture.
    bool read_framebuffer(Texture& destination);
    bool read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path);
    std::uint64_t read_back_count(ReadBackPath path) const;

    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

private:
    std::unique_ptr<RendererBackend> backend_;
    KIV_API3D api_type_;
    std::vector<std::unique_ptr<GpuRenderTarget>> targets_;
    std::array<std::uint64_t, 3> read_backs_{};
};

}  // namespace kiv
