// SPDX-License-Identifier: MIT
// The renderer a host hands its plug-ins: one backend that draws, the render targets made
// through it, read-backs counted by path, and an observer that sees each frame read back.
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

// Told of every read-back that succeeded, on the thread that made it, before
// the read-back returns to whoever asked for it: a host can watch exactly
// which pixels its modules received. `destination` is only valid during the
// call.
class KIV_API ReadBackObserver {
public:
    virtual ~ReadBackObserver();
    virtual void frame_read_back(ReadBackPath path, const Texture& destination) = 0;
};

// The host's renderer as plug-ins see it: an API type and a source of frames.
// It owns one backend that does the drawing and the read-backs, and the
// render targets made through it. It counts read-backs by path, so a host can
// tell which one a module used.
class KIV_API Renderer {
public:
    explicit Renderer(std::unique_ptr<RendererBackend> backend);
    ~Renderer();

    KIV_API3D get_api_type() const { return api_type; }
    // A host may present itself as another API; it decides which read-back
    // path plug-ins take for render targets.
    void set_api_type(KIV_API3D type) { api_type = type; }

    RendererBackend& backend() { return *owned_backend; }
    const RendererBackend& backend() const { return *owned_backend; }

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

    // Null stops watching. The observer must outlive its registration; the
    // renderer calls it on whichever thread reads back, so set it while no
    // read-back runs.
    void set_read_back_observer(ReadBackObserver* watcher) { observer = watcher; }

    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

private:
    std::unique_ptr<RendererBackend> owned_backend;
    KIV_API3D api_type;
    std::vector<std::unique_ptr<GpuRenderTarget>> targets;
    std::array<std::uint64_t, 3> read_backs{};
    ReadBackObserver* observer = nullptr;
};

}  // namespace kiv
