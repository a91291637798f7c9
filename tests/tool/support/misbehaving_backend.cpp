// SPDX-License-Identifier: MIT
// The misbehaving renderer's corruptions, drawn into a frame at its finish() or into a
// read-back's pixels, and the device source that makes one for a stress run.
#include "misbehaving_backend.h"

#include "kiv/renderer.h"
#include "kiv/texture.h"
#include "scene/stress_scene.h"

namespace tool_test {

// Flipping four bits of red changes it whatever its value: 0 becomes 85 and 255 becomes 170. A
// second pass restores the pixel, so the same corruption listed twice cancels out.
kiv::vec4u8 corrupted(kiv::vec4u8 pixel) { return {static_cast<std::uint8_t>(pixel.x ^ 0x55), pixel.y, pixel.z, pixel.w}; }

kiv::DeviceInfo MisbehavingBackend::device_info() const {
    kiv::DeviceInfo info = inner_.device_info();
    info.name = name_.empty() ? "misbehaving " + info.name : name_;
    info.drm_device = drm_device_;
    // Left unset, the software core's own answer stands.
    if (cpu_rasteriser_) info.cpu_rasteriser = *cpu_rasteriser_;
    return info;
}

void MisbehavingBackend::finish() {
    // The run calls finish() once a frame, after drawing it into its
    // surface; the same frame drawn again into a surface made for it alone
    // (a fresh surface) is no new frame.
    if (!finished_one_) run_surface_ = inner_.draw_target();
    // The first finish() is frame 0 and the next on the same surface is frame 1. A finish() on
    // another surface leaves both counters alone, so the current frame's draw corruptions land
    // there too.
    if (finished_one_ && inner_.draw_target() == run_surface_) {
        ++frame_;
        read_backs_ = 0;
    }
    // Set only after both checks above; set sooner, the first finish() would count as frame 1.
    finished_one_ = true;
    for (const Corruption& corruption : corruptions_) {
        if (corruption.kind != Corruption::Kind::draw || corruption.frame != frame_) continue;
        kiv::Texture surface;
        // This reads from the inner renderer directly, so it takes no read-back number and picks
        // up no read-back corruption.
        read_current(surface);
        const unsigned width = surface.get_width();
        // The flat index splits into column and row: at width 640, pixel 1290 is column 10 of row
        // 2.
        inner_.set_pixel(static_cast<int>(corruption.pixel % width), static_cast<int>(corruption.pixel / width),
                         corrupted(surface.pixels()[corruption.pixel]));
    }
}

bool MisbehavingBackend::read_current(kiv::Texture& destination) {
    // No draw target means the framebuffer. The cast is needed because draw_target() gives a const
    // pointer and the read takes a mutable reference.
    auto* target = const_cast<kiv::GpuRenderTarget*>(inner_.draw_target());
    if (target == nullptr) return inner_.read_framebuffer(destination);
    return inner_.read_render_target(*target, destination, kiv::ReadBackPath::render_target);
}

// Framebuffer and render-target reads share one numbering within a frame. The count goes up after
// the comparison, so a frame's first read-back is number 0.
void MisbehavingBackend::corrupt_read_back(kiv::Texture& destination) {
    for (const Corruption& corruption : corruptions_)
        if (corruption.kind == Corruption::Kind::read_back && corruption.frame == frame_ &&
            corruption.read_back == read_backs_)
            destination.pixels()[corruption.pixel] = corrupted(destination.pixels()[corruption.pixel]);
    ++read_backs_;
}

bool MisbehavingBackend::read_framebuffer(kiv::Texture& destination) {
    // A failed read returns before it is counted, so the next one that succeeds takes its number.
    if (!inner_.read_framebuffer(destination)) return false;
    corrupt_read_back(destination);
    return true;
}

bool MisbehavingBackend::read_render_target(kiv::GpuRenderTarget& target, kiv::Texture& destination,
                                            kiv::ReadBackPath path) {
    if (!inner_.read_render_target(target, destination, path)) return false;
    corrupt_read_back(destination);
    return true;
}

artifact_scan::DeviceSource misbehaving_devices(std::vector<Corruption> corruptions, std::string drm_device) {
    artifact_scan::DeviceSource source;
    source.make = [corruptions = std::move(corruptions), drm_device = std::move(drm_device)](
                      const std::string&, unsigned width, unsigned height, std::string&) {
        // Each call copies the corruptions into a new backend, so every device counts its frames
        // and read-backs from 0.
        auto backend = std::make_unique<MisbehavingBackend>(width, height, corruptions);
        if (!drm_device.empty()) backend->report_drm_device(drm_device);
        backend->report_cpu_rasteriser(false);
        artifact_scan::RenderSetup setup;
        // The reports above have to come first, since the backend pointer is empty after this
        // move; the scene then reaches the backend through the renderer.
        setup.renderer = std::make_unique<kiv::Renderer>(std::move(backend));
        setup.scene = artifact_scan::make_stress_scene(setup.renderer->backend(), width, height);
        return std::optional<artifact_scan::RenderSetup>(std::move(setup));
    };
    return source;
}

}  // namespace tool_test
