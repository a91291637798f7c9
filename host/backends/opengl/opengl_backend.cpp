// SPDX-License-Identifier: MIT
// The OpenGL backend: drawing into framebuffer objects on an EGL context, rows read back
// bottom up and flipped, and a context that reset or erred failing every later read-back.
#include "kiv/opengl_backend.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "backends/opengl/egl_context.h"
#include "backends/opengl/gl_objects.h"
#include "backends/opengl/gl_program.h"
#include "backends/gradient_blend.h"
#include "kiv/log_mgr.h"
#include "kiv/texture.h"
#include "backends/opengl/opengl_shaders.h"
#include "backends/surface_geometry.h"

namespace kiv {

namespace {

// Draws clears, rectangles, gradients, inverted pixels and caller-supplied fullscreen shaders into
// RGBA8 textures, and copies the results into a Texture. create() fills a State with the context,
// the framebuffer and the built-in programs; a draw then takes its surface from draw_surface(),
// and begin_drawing() makes the context current and binds that surface. Draws return no result:
// device_works(), called by finish() and the read-backs, looks for a reset or GL errors and keeps
// the first failure for good. Draws also undo the scissor, blend, logic op and colour mask
// settings they change, as the next one counts on the defaults.
const char* reset_status_name(GLenum status) {
    switch (status) {
        case GL_GUILTY_CONTEXT_RESET: return "GL_GUILTY_CONTEXT_RESET";
        case GL_INNOCENT_CONTEXT_RESET: return "GL_INNOCENT_CONTEXT_RESET";
        case GL_UNKNOWN_CONTEXT_RESET: return "GL_UNKNOWN_CONTEXT_RESET";
        default: return "a context reset";
    }
}

const char* const log_source = "opengl";

// A framebuffer object with one RGBA8 colour texture. The framebuffer goes
// first when the buffer does, as it is declared last.
struct ColourBuffer {
    gl::TextureObject texture;
    gl::FramebufferObject framebuffer;
    unsigned width = 0;
    unsigned height = 0;
};

// Made with the context current and cleared to zero, like a new software
// surface; false with `error` set when the driver refuses it.
bool make_colour_buffer(const std::shared_ptr<gl::EglContext>& context, unsigned width, unsigned height,
                        ColourBuffer& buffer, std::string& error) {
    // Starts with empty error flags, so that those found at the end come from the calls below.
    gl::take_gl_errors();
    // Built aside and moved out only on success: a refusal leaves `buffer` as it was, and the
    // half-made objects go with `made`.
    ColourBuffer made;
    made.width = width;
    made.height = height;
    made.texture = gl::generate_texture(context);
    glBindTexture(GL_TEXTURE_2D, made.texture.get());
    // The default minifying filter wants mipmaps, and without them the texture would count as
    // incomplete when sampled; there is only level 0 here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    made.framebuffer = gl::generate_framebuffer(context);
    glBindFramebuffer(GL_FRAMEBUFFER, made.framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, made.texture.get(), 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // The texture was allocated without data, so its contents are undefined until this clear. The
    // scissor test has to be off at this point, or only part of the surface would be zeroed.
    glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::string errors = gl::take_gl_errors();
    if (status != GL_FRAMEBUFFER_COMPLETE || !errors.empty()) {
        error = "the driver cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                " RGBA8 framebuffer object (" + (errors.empty() ? "incomplete" : errors) + ")";
        return false;
    }
    buffer = std::move(made);
    return true;
}

// Adds the GL objects to the size the base class keeps. The backend casts the targets it is handed
// to this type without a check, so they have to come from its own create_render_target.
class OpenGlRenderTarget final : public GpuRenderTarget {
public:
    // The base class is initialised before the member, so it reads the size before `buffer` is
    // moved from.
    explicit OpenGlRenderTarget(ColourBuffer buffer)
        : GpuRenderTarget(buffer.width, buffer.height), colour_buffer(std::move(buffer)) {}
    const ColourBuffer& buffer() const { return colour_buffer; }

private:
    // Its objects hold the context, so a target given back after the
    // backend still frees them.
    ColourBuffer colour_buffer;
};

// A program and the uniform locations draws set, looked up once.
struct FullscreenShader {
    gl::ProgramObject program;
    // -1 is GL's answer for a uniform the program does not use, and setting a uniform at -1 is
    // silently ignored. A shader that leaves out kiv_size or kiv_params therefore still draws.
    GLint size_location = -1;
    GLint params_location = -1;
};

struct GradientProgram {
    gl::ProgramObject program;
    GLint surface_height_location = -1;
    gl::BufferObject blend;  // the uniform block's buffer, bound to point 0
};

// The vertex array remembers `indices` as the source of attribute 0, so a draw binds only the
// vertex array.
struct InvertProgram {
    gl::ProgramObject program;
    GLint surface_size_location = -1;
    gl::VertexArrayObject vertex_array;
    gl::BufferObject indices;
};

// Maps 0..255 onto 0..1, and the RGBA8 surface rounds the value back to the same byte: 51 becomes
// 0.2 and is stored as 51.
float unit(std::uint8_t channel) { return static_cast<float>(channel) / 255.0F; }

}  // namespace

struct OpenGlBackend::State {
    // Declared first, so it is the last to go: every object below makes it
    // current to delete itself.
    std::shared_ptr<gl::EglContext> context;
    // The longest side that the driver accepts both as a texture and as a viewport, set once by
    // create().
    unsigned max_dimension = 0;
    ColourBuffer framebuffer;
    // Borrowed, with null meaning the framebuffer; the target has to stay alive for as long as it
    // is set here.
    const OpenGlRenderTarget* draw_target = nullptr;
    gl::VertexArrayObject empty_vertex_array;
    GradientProgram gradient;
    InvertProgram invert;
    // Entries are only appended, so a handle given out earlier keeps naming the same shader.
    std::vector<FullscreenShader> shaders;
    // Scratch space for read_back, kept between calls so that its storage is reused.
    std::vector<vec4u8> staging;
    std::vector<std::uint32_t> distinct_indices;
    bool reported_no_context = false;
    // Set once the context reported a reset or an error: its frames are no
    // longer trusted, and every later read-back fails.
    std::string failure;

    const ColourBuffer& draw_surface() const { return draw_target != nullptr ? draw_target->buffer() : framebuffer; }

    // Logs the failure once only, since draws come through here and would otherwise repeat the
    // message with each call.
    bool make_current() {
        if (context->make_current()) return true;
        if (!reported_no_context) {
            LogMgr::get().write(LogLevel::error, log_source,
                                "cannot make the OpenGL context current on this thread; drawing and read-backs fail");
            reported_no_context = true;
        }
        return false;
    }

    // Makes the context current and directs drawing at the draw surface.
    bool begin_drawing() {
        if (!make_current()) return false;
        const ColourBuffer& surface = draw_surface();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, surface.framebuffer.get());
        // The viewport does not follow the framebuffer binding, and the previous surface may have
        // had another size.
        glViewport(0, 0, static_cast<GLsizei>(surface.width), static_cast<GLsizei>(surface.height));
        return true;
    }

    // Limits drawing to `area`, whose rows count from the top with y1 exclusive, while GL places
    // the box by its bottom edge counted from the bottom. On a surface 100 high, y0 = 10 and y1 =
    // 30 give a box that starts at 70 and is 20 high. The caller has to disable the test after
    // drawing, or the next clear would be cut to this box.
    void scissor(const ColourBuffer& surface, const geometry::Span2d& area) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.x0, static_cast<GLint>(surface.height) - area.y1, area.x1 - area.x0, area.y1 - area.y0);
    }

    // Links the backend's own programs and looks up what draws set; false
    // with `error` set when the driver refuses one.
    bool set_up_programs(std::string& error) {
        gradient.program = gl::ProgramObject(
            context, gl::link_program(gl::shaders::fullscreen_vertex, gl::shaders::gradient_fragment(), error));
        if (gradient.program.get() == 0) return false;
        gradient.surface_height_location = glGetUniformLocation(gradient.program.get(), "surface_height");
        // Ties the block to binding point 0, the point fill_gradient binds the blend buffer to.
        glUniformBlockBinding(gradient.program.get(), glGetUniformBlockIndex(gradient.program.get(), "GradientBlend"),
                              0);
        gradient.blend = gl::generate_buffer(context);
        glBindBuffer(GL_UNIFORM_BUFFER, gradient.blend.get());
        // Reserves the storage only; fill_gradient writes the contents before each draw.
        glBufferData(GL_UNIFORM_BUFFER, sizeof(gradient::GpuBlend), nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_UNIFORM_BUFFER, 0);

        invert.program = gl::ProgramObject(
            context, gl::link_program(gl::shaders::invert_vertex, gl::shaders::invert_fragment, error));
        if (invert.program.get() == 0) return false;
        invert.surface_size_location = glGetUniformLocation(invert.program.get(), "surface_size");
        invert.vertex_array = gl::generate_vertex_array(context);
        invert.indices = gl::generate_buffer(context);
        // The attribute pointer call records the buffer bound to GL_ARRAY_BUFFER into the bound
        // vertex array, so both are bound before it. The array buffer binding itself is not part
        // of the vertex array and can be dropped afterwards.
        glBindVertexArray(invert.vertex_array.get());
        glBindBuffer(GL_ARRAY_BUFFER, invert.indices.get());
        glEnableVertexAttribArray(0);
        // The integer form matches the shader's uint input; plain glVertexAttribPointer would
        // convert the indices to floats.
        glVertexAttribIPointer(0, 1, GL_UNSIGNED_INT, 0, nullptr);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);

        // The core profile wants a vertex array bound for a draw even when the vertex shader reads
        // no attributes; the fullscreen triangles use this one.
        empty_vertex_array = gl::generate_vertex_array(context);
        return true;
    }

    // Asked after every frame and every read-back, in every build: one
    // glGetError and one reset status after the driver has synchronised
    // anyway cost nothing against the frame. A reset, GL_OUT_OF_MEMORY or
    // any other error means what the context holds can no longer be
    // trusted. False once that happened.
    bool device_works(const std::string& when) {
        // The first failure is final: later calls stop here, so the driver is not asked again and
        // the log gets a single entry.
        if (!failure.empty()) return false;
        const GLenum reset = glGetGraphicsResetStatus();
        const std::string errors = gl::take_gl_errors();
        // A reset is named ahead of any error flags, but the flags have been drained by then in
        // either case.
        if (reset != GL_NO_ERROR)
            failure = std::string("the OpenGL context was reset (") + reset_status_name(reset) + ") " + when;
        else if (!errors.empty())
            failure = "OpenGL errors " + when + ": " + errors;
        else
            return true;
        LogMgr::get().write(LogLevel::error, log_source, failure + "; from now on read-backs fail");
        return false;
    }

    // Reads `source` into the staging rows (bottom up), through its
    // framebuffer object or its texture, then flips them into `destination`.
    bool read_back(const ColourBuffer& source, bool from_texture, Texture& destination, const char* what) {
        // Errors left over from drawing are looked for first, so that they are not put down to the
        // read-back.
        if (!make_current() || !device_works("while drawing")) return false;
        const std::size_t row_pixels = source.width;
        staging.resize(row_pixels * source.height);
        // Pixels are four bytes, so this alignment adds no padding and the staging rows lie
        // directly one after another.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (from_texture) {
            glBindTexture(GL_TEXTURE_2D, source.texture.get());
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, staging.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        } else {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer.get());
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glReadPixels(0, 0, static_cast<GLsizei>(source.width), static_cast<GLsizei>(source.height), GL_RGBA,
                         GL_UNSIGNED_BYTE, staging.data());
        }
        // A read-back that failed wrote nothing: the staging rows still hold
        // an earlier frame, which must never pass for this one.
        if (!device_works(std::string("reading ") + what)) return false;
        // The destination is touched only after the read has proved good, so on failure it keeps
        // its size and contents.
        vec4u8* pixels = destination.resize_pixmap(source.width, source.height);
        // GL delivers the bottom row first, so for a height of 3 the destination rows 0, 1 and 2
        // come from staging rows 2, 1 and 0.
        for (std::size_t row = 0; row < source.height; ++row)
            std::memcpy(pixels + row * row_pixels, staging.data() + (source.height - 1 - row) * row_pixels,
                        row_pixels * sizeof(vec4u8));
        return true;
    }
};

OpenGlBackend::OpenGlBackend(unsigned width, unsigned height, std::unique_ptr<State> made)
    : framebuffer_width(width), framebuffer_height(height), state(std::move(made)) {}

// Defined here because deleting the State needs its full type, which the header does not have.
OpenGlBackend::~OpenGlBackend() = default;

// Works on a State of its own and constructs the backend last, so a failure at any step returns
// null with `error` set and frees what was made until then.
std::unique_ptr<OpenGlBackend> OpenGlBackend::create(unsigned width, unsigned height, const OpenGlOptions& options,
                                                     std::string& error) {
    if (!geometry::valid_surface_size(width, height)) {
        error = "a framebuffer of " + std::to_string(width) + "x" + std::to_string(height) +
                " is outside 1.." + std::to_string(max_texture_dimension) + " on a side";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    // The GL calls that follow rely on the new context being current on this thread when this
    // returns.
    state->context = gl::EglContext::create(options.device, error);
    if (!state->context) return nullptr;

    GLint max_texture = 0;
    GLint max_viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, max_viewport);
    // A surface has to fit both as a texture and as a viewport, so the smallest limit counts:
    // 16384 for textures with a viewport of 8192x8192 allows 8192. If the queries leave the zeros
    // in place, the limit is 0 and the size is refused.
    state->max_dimension = static_cast<unsigned>(std::max(0, std::min({max_texture, max_viewport[0], max_viewport[1]})));
    if (width > state->max_dimension || height > state->max_dimension) {
        error = "the OpenGL driver allows at most " + std::to_string(state->max_dimension) + " pixels a side";
        return nullptr;
    }
    if (!make_colour_buffer(state->context, width, height, state->framebuffer, error)) return nullptr;
    if (!state->set_up_programs(error)) return nullptr;
    glPointSize(1.0F);
    // Set once for the life of the context. GL_INVERT complements the stored bits whatever the
    // shader outputs, and has no effect until invert_pixels enables the logic op.
    glLogicOp(GL_INVERT);

    // Catches what set_up_programs does not test itself, such as a refused buffer allocation.
    const std::string errors = gl::take_gl_errors();
    if (!errors.empty()) {
        error = "OpenGL errors while setting up: " + errors;
        return nullptr;
    }
    return std::unique_ptr<OpenGlBackend>(new OpenGlBackend(width, height, std::move(state)));
}

const std::string& OpenGlBackend::device_description() const { return state->context->description(); }

DeviceInfo OpenGlBackend::device_info() const { return state->context->device_info(); }

const GpuRenderTarget* OpenGlBackend::draw_target() const { return state->draw_target; }

// Only remembers the target; it is bound by the next draw, in begin_drawing(). Null directs
// drawing back to the framebuffer.
void OpenGlBackend::set_draw_target(GpuRenderTarget* target) {
    state->draw_target = static_cast<const OpenGlRenderTarget*>(target);
}

void OpenGlBackend::clear(vec4u8 colour) {
    if (!state->begin_drawing()) return;
    glClearColor(unit(colour.x), unit(colour.y), unit(colour.z), unit(colour.w));
    glClear(GL_COLOR_BUFFER_BIT);
}

// A scissored clear does the fill, so it needs neither a program nor vertices. Parts outside the
// surface are clipped away first, and an empty remainder returns before the context is touched.
void OpenGlBackend::fill_rect(int x, int y, int width, int height, vec4u8 colour) {
    const ColourBuffer& surface = state->draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (area.empty() || !state->begin_drawing()) return;
    state->scissor(surface, area);
    glClearColor(unit(colour.x), unit(colour.y), unit(colour.z), unit(colour.w));
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

void OpenGlBackend::fill_gradient(int x, int y, int width, int height, vec4u8 from, vec4u8 to,
                                  GradientDirection direction) {
    if (gradient::is_flat(width, height, direction)) {
        fill_rect(x, y, width, height, from);
        return;
    }
    const ColourBuffer& surface = state->draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (area.empty() || !state->begin_drawing()) return;

    // Takes the rectangle as it was asked for along with the clipped area, so that cutting off an
    // edge does not shift the colours of what remains.
    const gradient::GpuBlend blend = gradient::gpu_blend(x, y, width, height, from, to, direction, area);
    const GradientProgram& program = state->gradient;
    glUseProgram(program.program.get());
    glUniform1i(program.surface_height_location, static_cast<GLint>(surface.height));
    glBindBuffer(GL_UNIFORM_BUFFER, program.blend.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof blend, &blend);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, program.blend.get());
    state->scissor(surface, area);
    glBindVertexArray(state->empty_vertex_array.get());
    // The vertex shader makes a triangle over the whole viewport from these three vertices, and
    // the scissor box cuts it down to the area.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(0);
}

// Uses fill_rect for its clipping, so a pixel off the surface is dropped. Each call costs a clear
// of its own.
void OpenGlBackend::set_pixel(int x, int y, vec4u8 colour) { fill_rect(x, y, 1, 1, colour); }

void OpenGlBackend::finish() {
    if (!state->make_current()) return;
    // Waits until the submitted work is done, so that the check below sees what the frame caused.
    glFinish();
    // The result is not needed here: a failure stays in the state, where device_failure() and the
    // read-backs find it.
    state->device_works("after a frame");
}

std::string OpenGlBackend::device_failure() const { return state->failure; }

// Returns null for a size out of range or above the driver's limit, for a context that cannot be
// made current and for a refused buffer. Having no error parameter, it sends the driver's refusal
// to the log.
std::unique_ptr<GpuRenderTarget> OpenGlBackend::create_render_target(unsigned width, unsigned height) {
    if (!geometry::valid_surface_size(width, height) || width > state->max_dimension ||
        height > state->max_dimension)
        return nullptr;
    if (!state->make_current()) return nullptr;
    ColourBuffer buffer;
    std::string error;
    if (!make_colour_buffer(state->context, width, height, buffer, error)) {
        LogMgr::get().write(LogLevel::error, log_source, error);
        return nullptr;
    }
    return std::make_unique<OpenGlRenderTarget>(std::move(buffer));
}

bool OpenGlBackend::read_framebuffer(Texture& destination) {
    return state->read_back(state->framebuffer, false, destination, "the framebuffer");
}

bool OpenGlBackend::read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) {
    const auto& source = static_cast<OpenGlRenderTarget&>(target);
    // Both paths deliver the same pixels by different GL calls: render_target_v2 takes them from
    // the texture with glGetTexImage, the other from the framebuffer object with glReadPixels.
    if (path == ReadBackPath::render_target_v2)
        return state->read_back(source.buffer(), true, destination, "a render target's texture");
    return state->read_back(source.buffer(), false, destination, "a render target");
}

// The prelude goes in front of `source` and already holds the #version line, the uniforms and the
// output. The source must therefore bring no #version of its own, and has to define main() and
// write kiv_colour.
OpenGlBackend::ShaderHandle OpenGlBackend::compile_fullscreen_shader(const std::string& source, std::string& error) {
    if (!state->make_current()) {
        error = "the OpenGL context cannot be made current on this thread";
        return 0;
    }
    FullscreenShader shader;
    shader.program = gl::ProgramObject(
        state->context,
        gl::link_program(gl::shaders::fullscreen_vertex, gl::shaders::fullscreen_fragment_prelude + source, error));
    if (shader.program.get() == 0) return 0;
    shader.size_location = glGetUniformLocation(shader.program.get(), "kiv_size");
    shader.params_location = glGetUniformLocation(shader.program.get(), "kiv_params");
    state->shaders.push_back(std::move(shader));
    // The count after the push is the new index plus one: the first shader gets handle 1, and 0
    // stays free to mean failure.
    return static_cast<ShaderHandle>(state->shaders.size());
}

void OpenGlBackend::draw_fullscreen_shader(ShaderHandle handle, std::span<const std::array<float, 4>> params,
                                           unsigned layers, Blend blend) {
    if (handle == 0 || handle > state->shaders.size() || layers == 0 || !state->begin_drawing()) return;
    const FullscreenShader& shader = state->shaders[handle - 1];
    const ColourBuffer& surface = state->draw_surface();
    glUseProgram(shader.program.get());
    glUniform2f(shader.size_location, static_cast<float>(surface.width), static_cast<float>(surface.height));
    // Vectors beyond max_shader_params are dropped. Uniforms keep their values in the program, so
    // with empty `params` the shader sees those of its previous draw.
    if (!params.empty())
        glUniform4fv(shader.params_location, static_cast<GLsizei>(std::min(params.size(), max_shader_params)),
                     params.front().data());
    if (blend == Blend::alpha) {
        glEnable(GL_BLEND);
        // Colour is mixed by the source's alpha, while alpha itself adds up as source +
        // destination * (1 - source): 0.5 drawn over 0.5 gives 0.75.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glBindVertexArray(state->empty_vertex_array.get());
    // Instances are drawn in order, so with blending a higher kiv_layer lands on top of the lower
    // ones.
    glDrawArraysInstanced(GL_TRIANGLES, 0, 3, static_cast<GLsizei>(layers));
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glUseProgram(0);
}

void OpenGlBackend::invert_pixels(std::span<const std::uint32_t> flat_indices) {
    const ColourBuffer& surface = state->draw_surface();
    // Widened before multiplying, as the product of two 32-bit sides can wrap: 65536x65536 would
    // come out as 0.
    const std::uint64_t pixel_count = std::uint64_t{surface.width} * surface.height;
    std::vector<std::uint32_t>& indices = state->distinct_indices;
    // Inverting a pixel twice brings back its old colour, so an index given twice must be drawn
    // only once.
    geometry::distinct_pixels(flat_indices, pixel_count, indices);
    if (indices.empty() || !state->begin_drawing()) return;

    const InvertProgram& invert = state->invert;
    glUseProgram(invert.program.get());
    glUniform2ui(invert.surface_size_location, surface.width, surface.height);
    glBindBuffer(GL_ARRAY_BUFFER, invert.indices.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnable(GL_COLOR_LOGIC_OP);
    // Leaves alpha out of the inversion, so the pixel keeps its opacity: (10, 20, 30, 255) becomes
    // (245, 235, 225, 255).
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glBindVertexArray(invert.vertex_array.get());
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(indices.size()));
    glBindVertexArray(0);
    // glClear obeys the colour mask as well; with alpha still masked, later clears and fills would
    // keep the old alpha.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_COLOR_LOGIC_OP);
    glUseProgram(0);
}

bool opengl_backend_available() { return true; }

std::unique_ptr<Renderer> make_opengl_renderer(unsigned width, unsigned height, const OpenGlOptions& options,
                                               std::string& error) {
    auto backend = OpenGlBackend::create(width, height, options, error);
    if (!backend) return nullptr;
    return std::make_unique<Renderer>(std::move(backend));
}

// Makes a context on each named device to ask what it is. A device that fails still gets an entry,
// with its name and the reason in `problem`, so a user can see why it is no use choosing it.
std::vector<OpenGlDevice> list_opengl_devices(std::string& error) {
    std::vector<OpenGlDevice> devices;
    const std::vector<std::string> names = gl::EglContext::device_names();
    for (std::size_t index = 0; index < names.size(); ++index) {
        OpenGlDevice& device = devices.emplace_back();
        // The index as text, in the form that OpenGlOptions::device passes on to
        // EglContext::create.
        device.choice = std::to_string(index);
        if (const auto context = gl::EglContext::create(device.choice, device.problem)) {
            device.info = context->device_info();
        } else {
            device.info.api = "OpenGL";
            device.info.device = names[index];
        }
    }
    if (!devices.empty()) return devices;
    // Without device enumeration, the display "auto" finds, if any.
    const auto context = gl::EglContext::create("auto", error);
    // If this attempt fails too, the list comes back empty and `error` has the reason.
    if (context) devices.push_back({"auto", context->device_info(), {}});
    return devices;
}

}  // namespace kiv
