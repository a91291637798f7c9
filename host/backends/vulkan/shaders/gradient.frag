// SPDX-License-Identifier: MIT
#version 450
// The software backend's gradient; the blend is pushed per draw.
#define KIV_GRADIENT_BLOCK layout(push_constant, std430) uniform GradientBlend
#include "gradient_blend.glsl"

layout(location = 0) out vec4 colour;

void main() { colour = gradient_colour(ivec2(gl_FragCoord.xy)); }
