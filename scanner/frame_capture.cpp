// SPDX-License-Identifier: MIT
// Binding the renderer, reading a frame back, the synchronous scan and
// giving the textures back.
#include "artifact_scanner.h"
#include "kiv/renderer.h"
#include "kiv/texture_mgr.h"

namespace kiv {

bool ArtifactScanner::bind_renderer(Renderer* candidate) {
    // A null renderer yields no frame; binding to it, or taking a reference
    // from its empty read-back, would report failures as clean frames.
    if (candidate == nullptr) return false;
    if (renderer == nullptr) renderer = candidate;
    return renderer == candidate;
}

void ArtifactScanner::capture_frame(Renderer* source) {
    if (frame_texture == nullptr) frame_texture = TextureMgr::get()->create_texture();
    if (frame_texture != nullptr) {
        // The read-back's own result is not looked at: a failed read-back
        // leaves the texture as it was, and the host's renderer reports its
        // own failures.
        if (render_target == nullptr)
            frame_texture->update_pixmap_rgba_u8_from_framebuffer(source);
        else if (source->get_api_type() == KIV_API3D_VULKAN)
            frame_texture->update_pixmap_rgba_u8_from_render_target_v2(source, render_target, 0);
        else
            frame_texture->update_pixmap_rgba_u8_from_render_target(source, render_target, 0);
    }
    if (!reference_taken) take_reference();
}

bool ArtifactScanner::scan_frame(Renderer* source, bool fast_scan) {
    // The textures of a scan in flight are the worker's until it publishes.
    if (scan.in_flight()) return false;
    if (!bind_renderer(source)) return false;
    capture_frame(source);
    num_artifacts = count_artifacts(frame_texture, fast_scan);
    if (num_artifacts < 0) return false;
    account(num_artifacts);
    return true;
}

bool ArtifactScanner::release_resources(Renderer* bound) {
    if (bound != renderer) return false;
    join_worker();  // no scan may still read the textures given back below
    // Both through the interface, the statistics first: a host's reset_stats
    // may keep what it likes, but the reference goes with its texture, so the
    // next capture takes a new one instead of comparing with nothing.
    reset_stats();
    reset_reference();
    TextureMgr& textures = *TextureMgr::get();
    if (frame_texture != nullptr) {
        textures.release_texture(bound, frame_texture, nullptr);
        frame_texture = nullptr;
    }
    if (reference_texture != nullptr) {
        textures.release_texture(bound, reference_texture, nullptr);
        reference_texture = nullptr;
    }
    scan.frame_texture = nullptr;
    scan.reference_texture = nullptr;
    renderer = nullptr;
    return true;
}

}  // namespace kiv
