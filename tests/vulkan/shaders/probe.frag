// SPDX-License-Identifier: MIT
#version 450
// The top row in kiv_params[0]; below it, the layer count seen so far as
// grey, so layers, parameters and kiv_pixel all show in the result.
#include "kiv/vulkan_fullscreen.glsl"

void main() {
    if (kiv_pixel().y < 1.0)
        kiv_colour = kiv_params[0];
    else
        kiv_colour = vec4(vec3(float(kiv_layer + 1) / 255.0), kiv_size.x / 255.0);
}
