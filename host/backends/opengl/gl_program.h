// SPDX-License-Identifier: MIT
// The GL calls the OpenGL backend checks everything through: building a program from GLSL
// sources, and draining the context's error flags as names.
#pragma once

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <string>

namespace kiv::gl {

// Compiles and links a program from GLSL sources with the context current;
// 0 with the compiler's or linker's log in `error` when that fails.
GLuint link_program(const std::string& vertex_source, const std::string& fragment_source, std::string& error);

// Drains the context's error flags; empty when there were none, else their
// names, e.g. "GL_INVALID_OPERATION".
std::string take_gl_errors();

}  // namespace kiv::gl
