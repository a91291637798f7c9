// SPDX-License-Identifier: MIT
// A software renderer that goes wrong where a test says: it draws a wrong
// pixel into chosen frames, or hands a wrong pixel to chosen read-backs, the
// way a failing GPU or driver would.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/software_backend.h"
#include "scene/renderer_choice.h"

namespace tool_test {

struct Corruption {
    enum class Kind { draw, read_back };
    Kind kind = Kind::draw;
    std::uint64_t frame = 0;  // frames counted by finish(), the reference frame 0
    unsigned read_back = 0;   // for read_back: which of the frame's read-backs, from 0
    std::uint32_t pixel = 0;  // flat index of the pixel made wrong
};

// The colour a corruption gives a pixel: it differs from the pixel and from
// the injected fault colour of the pixel's clean value alike.
kiv::vec4u8 corrupted(kiv::vec4u8 pixel);

class MisbehavingBackend final : public kiv::RendererBackend {
public:
    MisbehavingBackend(unsigned width, unsigned height, std::vector<Corruption> corruptions)
        : inner_(width, height), corruptions_(std::move(corruptions)) {}

    const char* name() const override { return inner_.name(); }
    kiv::KIV_API3D default_api_type() const override { return inner_.default_api_type(); }
    unsigned width() const override { return inner_.width(); }
    unsigned height() const override { return inner_.height(); }
    kiv::DeviceInfo device_info() const override;
    // The DRM device it says it is, as a GPU behind one would.
    void report_drm_device(std::string file) { drm_device_ = std::move(file); }
    // The device name it reports instead of its own, as a driver may.
    void report_name(std::string name) { name_ = std::move(name); }
    // Whether it says it is a CPU rasteriser (as its software core is) or a GPU.
    void report_cpu_rasteriser(bool cpu) { cpu_rasteriser_ = cpu; }

    void set_draw_target(kiv::GpuRenderTarget* target) override { inner_.set_draw_target(target); }
    const kiv::GpuRenderTarget* draw_target() const override { return inner_.draw_target(); }
    void clear(kiv::vec4u8 colour) override { inner_.clear(colour); }
    void fill_rect(int x, int y, int width, int height, kiv::vec4u8 colour) override {
        inner_.fill_rect(x, y, width, height, colour);
    }
    void fill_gradient(int x, int y, int width, int height, kiv::vec4u8 from, kiv::vec4u8 to,
                       kiv::GradientDirection direction) override {
        inner_.fill_gradient(x, y, width, height, from, to, direction);
    }
    void set_pixel(int x, int y, kiv::vec4u8 colour) override { inner_.set_pixel(x, y, colour); }
    // Ends a frame's drawing: a draw corruption of this frame lands here.
    void finish() override;

    std::unique_ptr<kiv::GpuRenderTarget> create_render_target(unsigned width, unsigned height) override {
        return inner_.create_render_target(width, height);
    }
    bool read_framebuffer(kiv::Texture& destination) override;
    bool read_render_target(kiv::GpuRenderTarget& target, kiv::Texture& destination, kiv::ReadBackPath path) override;

private:
    bool read_current(kiv::Texture& destination);
    void corrupt_read_back(kiv::Texture& destination);

    kiv::SoftwareBackend inner_;
    std::vector<Corruption> corruptions_;
    std::uint64_t frame_ = 0;  // the frame being drawn or read back
    bool finished_one_ = false;
    const kiv::GpuRenderTarget* run_surface_ = nullptr;  // what the run draws its frames into
    unsigned read_backs_ = 0;  // of this frame so far
    std::string drm_device_;
    std::string name_;
    std::optional<bool> cpu_rasteriser_;
};

// Devices for an in-process stress run: each a misbehaving backend with
// these corruptions, drawing the stress scene, and reporting `drm_device`
// as its device file where one is given. Each says it is a GPU, the one it
// stands in for, so its verdicts read as a GPU's.
artifact_scan::DeviceSource misbehaving_devices(std::vector<Corruption> corruptions, std::string drm_device = {});

}  // namespace tool_test
