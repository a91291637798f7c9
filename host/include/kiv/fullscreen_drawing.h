// SPDX-License-Identifier: MIT
// The extra drawing a GPU backend offers a host's heavy scenes: a fragment shader over the
// whole draw surface, and pixels inverted on the GPU. OpenGlBackend and VulkanBackend have it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kiv/kiv_export.h"

namespace kiv {

// What the GPU backends offer heavy scenes beyond the drawing calls: a
// fragment shader run over the whole draw surface, and pixels inverted on
// the GPU. How a shader is compiled is each backend's own (GLSL for OpenGL,
// SPIR-V for Vulkan); drawing with it is the same.
class KIV_API FullscreenDrawing {
public:
    // A compiled shader; never 0, and it lives as long as its backend.
    using ShaderHandle = unsigned;
    enum class Blend { replace, alpha };

    // Draws `layers` instances of the shader over the draw surface, in
    // order, each blended over the previous with `blend` (alpha: colour by
    // source alpha, alpha as "over"). The shader sees `params` as its
    // kiv_params (as many as the backend takes; the rest are ignored) and
    // the instance as kiv_layer.
    virtual void draw_fullscreen_shader(ShaderHandle shader, std::span<const std::array<float, 4>> params,
                                        unsigned layers, Blend blend) = 0;
    // Inverts red, green and blue (255 − value; alpha is kept) of every
    // distinct pixel of the draw surface at the given flat indices
    // (row × width + column), in one draw: an inverted pixel always differs
    // from what it was. Indices beyond the surface are ignored.
    virtual void invert_pixels(std::span<const std::uint32_t> flat_indices) = 0;

protected:
    ~FullscreenDrawing() = default;
};

}  // namespace kiv
