// SPDX-License-Identifier: MIT
#version 450
#include "kiv/vulkan_fullscreen.glsl"
#include "fractal_noise.glsl"
