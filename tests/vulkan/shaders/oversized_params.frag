// SPDX-License-Identifier: MIT
#version 450
// Misuse on purpose: push constants beyond the 120 bytes the backend's
// fullscreen shaders have, which the validation layer reports.
layout(push_constant, std430) uniform TooMany { vec4 params[12]; };
layout(location = 0) out vec4 colour;

void main() { colour = params[11]; }
