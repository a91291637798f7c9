#pragma once

#include <array>
#include <span>

namespace artifact_scan {

// The two draws of the GPU scene, the same on either backend: the opaque
// background, then the layers blended over it. The parameters are
// kiv_params[0] of shaders/fractal_noise.glsl.
template <typename Backend>
void draw_noise_layers(Backend& backend, typename Backend::ShaderHandle shader, unsigned layers) {
    constexpr float noise_scale = 3.0F;
    constexpr float octaves = 5.0F;
    constexpr float first_layer_seed = 1000.0F;
    const std::array<float, 4> background{noise_scale * 0.5F, octaves, 1.0F, 0.0F};
    backend.draw_fullscreen_shader(shader, std::span(&background, 1), 1, Backend::Blend::replace);
    const std::array<float, 4> layer{noise_scale, octaves, 0.0F, first_layer_seed};
    backend.draw_fullscreen_shader(shader, std::span(&layer, 1), layers, Backend::Blend::alpha);
}

}  // namespace artifact_scan
