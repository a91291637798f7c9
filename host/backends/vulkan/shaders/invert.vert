// SPDX-License-Identifier: MIT
#version 450
// A one-pixel point on each flat index (row × width + column); the blend
// state turns the white it draws into an inversion of what is there.
layout(location = 0) in uint flat_index;
layout(push_constant, std430) uniform Surface { uvec2 surface_size; };

void main() {
    vec2 size = vec2(surface_size);
    vec2 pixel = vec2(float(flat_index % surface_size.x) + 0.5, float(flat_index / surface_size.x) + 0.5);
    gl_Position = vec4(pixel / size * 2.0 - 1.0, 0.0, 1.0);
    gl_PointSize = 1.0;
}
