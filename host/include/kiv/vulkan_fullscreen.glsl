// SPDX-License-Identifier: MIT
// The interface of a fullscreen shader for kiv::VulkanBackend: include it
// after #version 450 and write main(). The backend draws one triangle over
// the draw surface per layer and pushes the parameters of each draw.
layout(push_constant, std430) uniform KivFullscreen {
    vec4 kiv_params[7];  // set by draw_fullscreen_shader
    vec2 kiv_size;       // the draw surface in pixels
};
layout(location = 0) flat in int kiv_layer;  // the layer, 0 .. layers - 1
layout(location = 0) out vec4 kiv_colour;

// The pixel's centre, from the top left: Vulkan's own window coordinates.
vec2 kiv_pixel() { return gl_FragCoord.xy; }
