// SPDX-License-Identifier: MIT
// The software backend's gradient, done by a GPU to the same byte: the arithmetic's CPU half,
// and the block of values it hands the shader.
#pragma once

#include <cstdint>

#include "kiv/renderer_backend.h"
#include "backends/surface_geometry.h"

// The software backend blends from + (to − from) × step / (steps − 1), rounded
// towards zero, in 64-bit arithmetic; a shader has 32-bit integers. So the CPU splits
// |to − from| × (step of the first clipped pixel) into quotient and
// remainder by steps − 1, and the shader adds only
// |to − from| × (steps past that pixel), which stays below 2^32 for any
// surface up to max_texture_dimension (see shaders/gradient_blend.glsl).
namespace kiv::gradient {

// What the shader needs, laid out as the GLSL block KIV_GRADIENT_BLOCK is
// (std140 and std430 agree on it): a uniform block for OpenGL, push
// constants for Vulkan.
struct GpuBlend {
    std::int32_t first_pixel[2];  // column and row of the clipped area's top-left pixel
    std::int32_t horizontal;      // 1: the blend runs along columns, 0: along rows
    std::uint32_t divisor;        // steps − 1
    std::uint32_t from_colour[4];
    std::int32_t direction[4];  // the sign of to − from, per channel
    std::uint32_t magnitude[4];  // |to − from|
    std::uint32_t base_quotient[4];
    std::uint32_t base_remainder[4];
};
static_assert(sizeof(GpuBlend) == 96, "GpuBlend must match the GLSL block byte for byte");

// A gradient of one step (or none) is a plain fill of `from`.
inline bool is_flat(int width, int height, GradientDirection direction) {
    return (direction == GradientDirection::horizontal ? width : height) <= 1;
}

// The blend of a gradient that is not flat, drawn over `area`, its clipped
// and non-empty rectangle.
GpuBlend gpu_blend(int x, int y, int width, int height, vec4u8 from, vec4u8 to, GradientDirection direction,
                   const geometry::Span2d& area);

}  // namespace kiv::gradient
