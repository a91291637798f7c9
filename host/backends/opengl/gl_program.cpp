// SPDX-License-Identifier: MIT
// Compiling and linking the backend's GLSL programs with the driver's log as the error, and
// naming the error flags a context has raised.
#include "backends/opengl/gl_program.h"

#include <vector>

namespace kiv::gl {

namespace {

// Turns a pair of GLSL sources into one linked program and the context's pending error flags into
// text. Both stages go through the same compile step; a failure there or at linking deletes the
// objects made so far, puts the driver's log into the caller's error string and yields 0.
// Everything here acts on the context current on the calling thread, so the caller makes one
// current first.
std::string info_log(GLuint object, bool is_program) {
    GLint length = 0;
    if (is_program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The reported length includes the terminating null and is 0 when there is no log; the
    // one-byte minimum then still leaves a terminated, empty string to return.
    std::vector<char> log(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    if (is_program)
        glGetProgramInfoLog(object, static_cast<GLsizei>(log.size()), nullptr, log.data());
    else
        glGetShaderInfoLog(object, static_cast<GLsizei>(log.size()), nullptr, log.data());
    return log.data();
}

GLuint compile(GLenum stage, const std::string& source, std::string& error) {
    const GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // The log belongs to the shader object, so it is read before the object is deleted.
        error = std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                " shader does not compile: " + info_log(shader, false);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

const char* gl_error_name(GLenum code) {
    switch (code) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    default: return "unknown GL error";
    }
}

}  // namespace

GLuint link_program(const std::string& vertex_source, const std::string& fragment_source, std::string& error) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertex_source, error);
    if (vertex == 0) return 0;
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragment_source, error);
    // No program holds the vertex shader yet, so it has to be deleted by hand here.
    if (fragment == 0) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // The program keeps what it needs; the shaders go once it is linked.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        error = "program does not link: " + info_log(program, true);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

std::string take_gl_errors() {
    std::string names;
    // A lost context can report errors for ever; a bound keeps this finite.
    for (int drained = 0; drained < 16; ++drained) {
        // Each call returns one flag and clears it: with two flags raised, the third call gives
        // GL_NO_ERROR and ends the loop.
        const GLenum code = glGetError();
        if (code == GL_NO_ERROR) break;
        if (!names.empty()) names += ", ";
        names += gl_error_name(code);
    }
    return names;
}

}  // namespace kiv::gl
