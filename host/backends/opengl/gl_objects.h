// SPDX-License-Identifier: MIT
// OpenGL objects that delete themselves. Each holds the context it was made in and makes it
// current before deleting, so an object outlives whatever made it (a render target given back
// after its backend) and never deletes a name of another context that happens to be current.
#pragma once

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <memory>
#include <utility>

#include "backends/opengl/egl_context.h"

namespace kiv::gl {

template <void (*Delete)(GLuint)>
class Object {
public:
    Object() = default;
    Object(std::shared_ptr<EglContext> owner, GLuint generated) : context(std::move(owner)), name(generated) {}
    Object(Object&& other) noexcept : context(std::move(other.context)), name(std::exchange(other.name, 0)) {}
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            reset();
            context = std::move(other.context);
            name = std::exchange(other.name, 0);
        }
        return *this;
    }
    ~Object() { reset(); }

    GLuint get() const { return name; }

    void reset() {
        // Without its context the name cannot be deleted; the driver frees
        // it with the context.
        if (name != 0 && context->make_current()) Delete(name);
        name = 0;
        context.reset();
    }

private:
    std::shared_ptr<EglContext> context;
    GLuint name = 0;
};

namespace detail {
inline void delete_program(GLuint name) { glDeleteProgram(name); }
inline void delete_texture(GLuint name) { glDeleteTextures(1, &name); }
inline void delete_framebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
inline void delete_buffer(GLuint name) { glDeleteBuffers(1, &name); }
inline void delete_vertex_array(GLuint name) { glDeleteVertexArrays(1, &name); }
}  // namespace detail

using ProgramObject = Object<detail::delete_program>;
using TextureObject = Object<detail::delete_texture>;
using FramebufferObject = Object<detail::delete_framebuffer>;
using BufferObject = Object<detail::delete_buffer>;
using VertexArrayObject = Object<detail::delete_vertex_array>;

// New names, with `context` current.
template <typename GlObject, void (*Generate)(GLsizei, GLuint*)>
GlObject generate(std::shared_ptr<EglContext> context) {
    GLuint name = 0;
    Generate(1, &name);
    return GlObject(std::move(context), name);
}

inline TextureObject generate_texture(std::shared_ptr<EglContext> context) {
    return generate<TextureObject, glGenTextures>(std::move(context));
}
inline FramebufferObject generate_framebuffer(std::shared_ptr<EglContext> context) {
    return generate<FramebufferObject, glGenFramebuffers>(std::move(context));
}
inline BufferObject generate_buffer(std::shared_ptr<EglContext> context) {
    return generate<BufferObject, glGenBuffers>(std::move(context));
}
inline VertexArrayObject generate_vertex_array(std::shared_ptr<EglContext> context) {
    return generate<VertexArrayObject, glGenVertexArrays>(std::move(context));
}

}  // namespace kiv::gl
