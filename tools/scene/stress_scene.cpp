// SPDX-License-Identifier: MIT
// The stress scene: the same picture every frame from the backend's own
// drawing calls, and the faults drawn over it pixel by pixel.

#include "scene/stress_scene.h"

#include <algorithm>
#include <cstdint>

#include "check/fault_injection.h"

namespace artifact_scan {

namespace {

kiv::vec4u8 rgb(int red, int green, int blue) {
    return {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(blue), 255};
}

// A colour per tile that varies in all three channels, so neighbouring
// tiles never match.
kiv::vec4u8 tile_colour(int column, int row) {
    return rgb((column * 53 + row * 17 + 40) % 256, (column * 29 + row * 71 + 90) % 256,
               (column * 97 + row * 43 + 150) % 256);
}

void draw_stress_scene(kiv::RendererBackend& backend, unsigned width_in, unsigned height_in) {
    const int width = static_cast<int>(width_in);
    const int height = static_cast<int>(height_in);
    backend.clear(rgb(14, 18, 34));

    // Gradients cost a blend per pixel on the software backend: keep them to
    // a band at the top and a column at the right.
    const int band = std::max(1, height / 10);
    backend.fill_gradient(0, 0, width, band, rgb(30, 60, 150), rgb(220, 110, 40),
                          kiv::GradientDirection::horizontal);
    const int column_width = std::max(1, width / 12);
    backend.fill_gradient(width - column_width, band, column_width, height - band, rgb(20, 140, 70),
                          rgb(240, 230, 90), kiv::GradientDirection::vertical);

    // A grid of tiles with gaps, left of the gradient column.
    constexpr int columns = 8;
    constexpr int rows = 4;
    const int area_width = width - column_width;
    const int area_top = band + std::max(1, height / 40);
    const int tile_width = std::max(1, area_width / columns);
    const int tile_height = std::max(1, (height - area_top) / (rows + 2));
    const int gap = std::max(1, tile_width / 10);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            backend.fill_rect(column * tile_width + gap, area_top + row * tile_height + gap, tile_width - 2 * gap,
                              tile_height - 2 * gap, tile_colour(column, row));

    // Nested frames centred below the grid.
    const int nest_top = area_top + rows * tile_height;
    const int nest_size = std::max(2, std::min(area_width, height - nest_top));
    const int nest_left = (area_width - nest_size) / 2;
    for (int ring = 0; ring < 6; ++ring) {
        const int inset = ring * nest_size / 14;
        backend.fill_rect(nest_left + inset * 2, nest_top + inset, nest_size - inset * 4, nest_size - inset * 2,
                          ring % 2 == 0 ? rgb(200, 200, 210) : rgb(60, 30 + ring * 20, 90));
    }

    // A dotted diagonal across everything.
    const int steps = std::min(width, height);
    for (int step = 0; step < steps; step += 5)
        backend.set_pixel(step * width / steps, step, rgb(255, 255, 255));
}

class StressScene final : public FrameScene {
public:
    StressScene(kiv::RendererBackend& backend, unsigned width, unsigned height)
        : backend_(backend), width_(width), height_(height) {}
    void draw() override { draw_stress_scene(backend_, width_, height_); }
    void draw_faults(const std::vector<std::uint32_t>& indices, const RgbaImage& clean) override {
        inject_faults(backend_, clean, indices);
    }

private:
    kiv::RendererBackend& backend_;
    unsigned width_;
    unsigned height_;
};

}  // namespace

FrameScene::~FrameScene() = default;

std::unique_ptr<FrameScene> make_stress_scene(kiv::RendererBackend& backend, unsigned width, unsigned height) {
    return std::make_unique<StressScene>(backend, width, height);
}

}  // namespace artifact_scan
