// SPDX-License-Identifier: MIT
// The GPU stress scene's parts that both GPU backends share.

#include "scene/gpu_scene.h"

#include <array>
#include <span>
#include <string_view>

namespace artifact_scan {

namespace {

// kiv_params[0] of shaders/fractal_noise.glsl.
constexpr float noise_scale = 3.0F;
constexpr float octaves = 5.0F;
constexpr float first_layer_seed = 1000.0F;

}  // namespace

std::unique_ptr<GpuScene> GpuScene::create(kiv::RendererBackend& backend, std::string& error, unsigned layers) {
    const std::string_view name = backend.name();
    Shader shader;
    if (name == "opengl")
        shader = compile_opengl_scene(backend, error);
    else if (name == "vulkan")
        shader = compile_vulkan_scene(backend, error);
    else
        error = std::string("the GPU scene needs the opengl or the vulkan renderer, not ") + backend.name();
    // A null drawing stands for each failure alike, an unsuitable backend name or a shader that
    // cannot be had, with the reason already in `error`.
    if (shader.drawing == nullptr) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it. The scene keeps a reference
    // to the drawing interface, which must therefore outlive it.
    return std::unique_ptr<GpuScene>(new GpuScene(shader, layers));
}

void GpuScene::draw() {
    const std::array<float, 4> background{noise_scale * 0.5F, octaves, 1.0F, 0.0F};
    // This pass must come first: it replaces what the target held, and the layers then blend over
    // it. In the other order it would wipe them out.
    drawing_.draw_fullscreen_shader(shader_, std::span(&background, 1), 1, kiv::FullscreenDrawing::Blend::replace);
    const std::array<float, 4> layer{noise_scale, octaves, 0.0F, first_layer_seed};
    drawing_.draw_fullscreen_shader(shader_, std::span(&layer, 1), layers_, kiv::FullscreenDrawing::Blend::alpha);
}

}  // namespace artifact_scan
