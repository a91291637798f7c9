// SPDX-License-Identifier: MIT
// The OpenGL backend's GLSL sources as raw strings; the gradient's arithmetic comes from the
// GLSL file it shares with the Vulkan backend.
#include "backends/opengl/opengl_shaders.h"

#include "embedded/gradient_blend.glsl.h"

namespace kiv::gl::shaders {

// Holds the GLSL for fullscreen triangles, gradients and single-pixel points, which the backend
// links into programs. The fullscreen triangle needs no vertex data: ids 0, 1 and 2 give (-1, -1),
// (3, -1) and (-1, 3), enough to cover the whole viewport.
const char* const fullscreen_vertex = R"(#version 330 core
flat out int kiv_layer;
void main() {
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    kiv_layer = gl_InstanceID;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// The closing #line makes compile errors count from the first line of the caller's own source.
const char* const fullscreen_fragment_prelude = R"(#version 330 core
uniform vec2 kiv_size;
uniform vec4 kiv_params[16];
flat in int kiv_layer;
out vec4 kiv_colour;
vec2 kiv_pixel() { return vec2(gl_FragCoord.x, kiv_size.y - gl_FragCoord.y); }
#line 1
)";

std::string gradient_fragment() {
    return std::string("#version 330 core\n"
                       "#define KIV_GRADIENT_BLOCK layout(std140) uniform GradientBlend\n") +
           gradient_blend_glsl +
           R"(
uniform int surface_height;
out vec4 colour;
void main() {
    colour = gradient_colour(ivec2(int(gl_FragCoord.x), surface_height - 1 - int(gl_FragCoord.y)));
}
)";
}

// The halves aim at pixel centres: on a 4x3 surface, index 6 is column 2 of row 1 and lands at
// window position (2.5, 1.5).
const char* const invert_vertex = R"(#version 330 core
layout(location = 0) in uint flat_index;
uniform uvec2 surface_size;
void main() {
    vec2 size = vec2(surface_size);
    vec2 window = vec2(float(flat_index % surface_size.x) + 0.5, size.y - float(flat_index / surface_size.x) - 0.5);
    gl_Position = vec4(window / size * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const invert_fragment = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0); }
)";

}  // namespace kiv::gl::shaders
