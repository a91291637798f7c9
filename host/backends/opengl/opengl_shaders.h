// SPDX-License-Identifier: MIT
// The GLSL 3.30 core sources of the OpenGL backend. Coordinates in the
// backend are from the top left; GL's window coordinates are from the bottom
// left, so the fragment shaders flip rows with the surface's height.
#pragma once

#include <string>

namespace kiv::gl::shaders {

// One triangle over the whole viewport, once per instance; the instance is
// the fragment shader's `kiv_layer`.
extern const char* const fullscreen_vertex;

// Put before a fullscreen shader's own source (see
// OpenGlBackend::compile_fullscreen_shader).
extern const char* const fullscreen_fragment_prelude;

// The software backend's gradient, from the uniform block GradientBlend.
std::string gradient_fragment();

// A one-pixel point on each flat index of `flat_index`, in white; the logic
// op turns drawing into inverting.
extern const char* const invert_vertex;
extern const char* const invert_fragment;

}  // namespace kiv::gl::shaders
