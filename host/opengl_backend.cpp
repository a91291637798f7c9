/*
 * Draws clears, rectangles, gradients, full-screen shaders and pixel inversions with OpenGL into
 * off-screen RGBA8 framebuffer objects, and copies their pixels back into textures. State owns the
 * GL objects and shares the EGL context with the render targets. A draw method clips or filters
 * its input first, then calls begin_drawing, which makes the context current and binds the
 * selected target or else the framebuffer. Callers count rows from the top and OpenGL from the
 * bottom, so scissor, the shaders and read_back each flip y. Draw methods switch off the scissor,
 * blending, logic op or mask they switched on, because the next clear or draw relies on the
 * defaults.
 */
#include "kiv/opengl_backend.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "egl_context.h"
#include "gl_program.h"
#include "kiv/log_mgr.h"
#include "kiv/texture.h"
#include "surface_geometry.h"

namespace kiv {

namespace {

// glGetError can stall a pipelined driver, so release builds do not ask.
#ifdef NDEBUG
constexpr bool check_gl_errors = false;
#else
constexpr bool check_gl_errors = true;
#endif

const char* const log_source = "opengl";

// One triangle over the whole viewport, once per instance.
const char* const fullscreen_vertex_shader = R"(#version 330 core
flat out int kiv_layer;
void main() {
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    kiv_layer = gl_InstanceID;
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

const char* const fullscreen_fragment_prelude = R"(#version 330 core
uniform vec2 kiv_size;
uniform vec4 kiv_params[16];
flat in int kiv_layer;
out vec4 kiv_colour;
vec2 kiv_pixel() { return vec2(gl_FragCoord.x, kiv_size.y - gl_FragCoord.y); }
#line 1
)";

// The software backend's integer blend, from + (to − from) × step / (steps − 1)
// rounded towards zero, done in 32-bit unsigned arithmetic: the CPU splits
// |to − from| × (first step) into quotient and remainder by steps − 1, so the
// shader only adds |to − from| × (steps past the first clipped pixel), which
// stays below 2^32 for any surface up to max_texture_dimension.
const char* const gradient_fragment_shader = R"(#version 330 core
uniform int surface_height;
uniform ivec2 first_pixel;
uniform int horizontal;
uniform uvec4 from_colour;
uniform ivec4 direction;
uniform uvec4 magnitude;
uniform uvec4 base_quotient;
uniform uvec4 base_remainder;
uniform uint divisor;
out vec4 colour;
void main() {
    int column = int(gl_FragCoord.x);
    int row = surface_height - 1 - int(gl_FragCoord.y);
    uint steps_past = uint(horizontal != 0 ? column - first_pixel.x : row - first_pixel.y);
    uvec4 quotient = base_quotient + (base_remainder + magnitude * steps_past) / divisor;
    colour = vec4(ivec4(from_colour) + direction * ivec4(quotient)) / 255.0;
}
)";

// A one-pixel point on each flat index; the logic op does the inverting.
const char* const invert_vertex_shader = R"(#version 330 core
layout(location = 0) in uint flat_index;
uniform uvec2 surface_size;
void main() {
    vec2 size = vec2(surface_size);
    vec2 window = vec2(float(flat_index % surface_size.x) + 0.5, size.y - float(flat_index / surface_size.x) - 0.5);
    gl_Position = vec4(window / size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The white written here does not matter: GL_INVERT takes only the complement of what the surface
// already holds.
const char* const invert_fragment_shader = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0); }
)";

// A framebuffer object with one RGBA8 colour texture.
struct ColourBuffer {
    // Both names start at 0, which the glDelete functions ignore. The struct is a plain copyable
    // handle without a destructor, so just one holder may pass it to delete_colour_buffer.
    GLuint framebuffer = 0;
    GLuint texture = 0;
    unsigned width = 0;
    unsigned height = 0;
};

// Needs the owning context to be current. Resetting the struct afterwards makes a second call on
// it harmless.
void delete_colour_buffer(ColourBuffer& buffer) {
    glDeleteFramebuffers(1, &buffer.framebuffer);
    glDeleteTextures(1, &buffer.texture);
    buffer = {};
}

// Made with the context current and cleared to zero, like a new software
// surface; false with `error` set when the driver refuses it.
bool make_colour_buffer(unsigned width, unsigned height, ColourBuffer& buffer, std::string& error) {
    // Takes errors left by earlier calls, so that the check at the end judges this function's
    // calls alone.
    gl::take_gl_errors();
    buffer.width = width;
    buffer.height = height;
    glGenTextures(1, &buffer.texture);
    glBindTexture(GL_TEXTURE_2D, buffer.texture);
    // The default minifying filter reads mipmaps, which would leave a texture with only level 0
    // incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // A null pointer allocates the storage with undefined contents, hence the clear further down.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &buffer.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, buffer.framebuffer);
    // Attaching the texture lets the same pixels be read in two ways, through the framebuffer
    // object or from the texture itself.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, buffer.texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glClearColor(0.0F, 0.0F, 0.0F, 0.0F);
    // glClear obeys the scissor test and the colour mask, so this zeroes the whole texture only
    // while both are at their defaults.
    glClear(GL_COLOR_BUFFER_BIT);
    // This replaces the draw binding as well, so a drawing method cannot count on its surface
    // still being bound; begin_drawing binds it anew.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::string errors = gl::take_gl_errors();
    if (status != GL_FRAMEBUFFER_COMPLETE || !errors.empty()) {
        error = "the driver cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
                " RGBA8 framebuffer object (" + (errors.empty() ? "incomplete" : errors) + ")";
        delete_colour_buffer(buffer);
        return false;
    }
    return true;
}

// Owns the GL objects of one colour buffer, together with a share in the context they live in.
class OpenGlRenderTarget final : public GpuRenderTarget {
public:
    // Takes over the objects named in `buffer`; the caller's copy must not be deleted after this.
    OpenGlRenderTarget(std::shared_ptr<gl::EglContext> context, const ColourBuffer& buffer)
        : GpuRenderTarget(buffer.width, buffer.height), context_(std::move(context)), buffer_(buffer) {}
    // The context outlives the backend while a target holds it, so a target
    // given back late still frees its objects.
    ~OpenGlRenderTarget() override {
        // GL names mean something only in their own context, so nothing is deleted unless that
        // context could be made current.
        if (context_->make_current()) delete_colour_buffer(buffer_);
    }
    const ColourBuffer& buffer() const { return buffer_; }

private:
    std::shared_ptr<gl::EglContext> context_;
    ColourBuffer buffer_;
};

// Maps 0..255 to 0..1. An RGBA8 surface multiplies by 255 and rounds, so 128 goes out as about
// 0.502 and is stored as 128 again.
float unit(std::uint8_t channel) { return static_cast<float>(channel) / 255.0F; }

// One linked program with its uniform locations looked up once. A location stays -1 when the
// shader does not use that uniform, and glUniform ignores -1.
struct FullscreenShader {
    GLuint program = 0;
    GLint size_location = -1;
    GLint params_location = -1;
};

}  // namespace

// Everything the backend holds in the context. Each GL name is 0 until its object is made, so a
// State that create gives up halfway can be destroyed like a finished one.
struct OpenGlBackend::State {
    std::shared_ptr<gl::EglContext> context;
    // Largest side for which the driver accepts both a texture and a viewport; create sets it and
    // create_render_target checks against it.
    unsigned max_dimension = 0;
    ColourBuffer framebuffer;
    // Not owned; null selects the framebuffer. The target has to stay alive for as long as it is
    // set here.
    const OpenGlRenderTarget* draw_target = nullptr;
    // Has no attributes. The full-screen triangle is computed from gl_VertexID, but a core profile
    // still refuses to draw without a vertex array bound.
    GLuint empty_vertex_array = 0;
    GLuint gradient_program = 0;
    GLuint invert_program = 0;
    GLuint invert_vertex_array = 0;
    GLuint invert_indices = 0;
    // A handle is a position in this list plus one. Entries are only ever appended, so a handle
    // stays valid as long as the backend.
    std::vector<FullscreenShader> shaders;
    // This buffer and the one below are kept between calls, so repeated read-backs and inversions
    // reuse their memory.
    std::vector<vec4u8> staging;
    std::vector<std::uint32_t> distinct_indices;
    bool reported_no_context = false;

    ~State() {
        // The context is null when its creation failed, and then no GL object exists. Render
        // targets still alive hold their own share of the context and free their own buffers.
        if (!context || !context->make_current()) return;
        for (const FullscreenShader& shader : shaders) glDeleteProgram(shader.program);
        glDeleteProgram(gradient_program);
        glDeleteProgram(invert_program);
        glDeleteBuffers(1, &invert_indices);
        glDeleteVertexArrays(1, &invert_vertex_array);
        glDeleteVertexArrays(1, &empty_vertex_array);
        delete_colour_buffer(framebuffer);
    }

    const ColourBuffer& draw_surface() const { return draw_target != nullptr ? draw_target->buffer() : framebuffer; }

    // Logs the first failure only, since a host that draws every frame would otherwise fill the
    // log; later failures just return false.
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
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, surface.framebuffer);
        // Set for each draw because surfaces differ in size and the viewport belongs to the
        // context, not to the framebuffer object.
        glViewport(0, 0, static_cast<GLsizei>(surface.width), static_cast<GLsizei>(surface.height));
        return true;
    }

    // Limits clears and draws to `area`, whose rows count from the top. On a surface 100 high,
    // rows 10 up to 30 become a box from y = 70 with height 20. The test stays enabled, so the
    // caller must disable it after drawing.
    void scissor(const ColourBuffer& surface, const geometry::Span2d& area) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.x0, static_cast<GLint>(surface.height) - area.y1, area.x1 - area.x0, area.y1 - area.y0);
    }

    // Reads `source` into the staging rows (bottom up), through its
    // framebuffer object or its texture, then flips them into `destination`.
    bool read_back(const ColourBuffer& source, bool from_texture, Texture& destination, const char* what) {
        if (!make_current()) return false;
        // Errors of earlier draws are logged and taken here; otherwise the check after the read
        // would blame them on it and fail a good read-back.
        if constexpr (check_gl_errors) {
            const std::string earlier = gl::take_gl_errors();
            if (!earlier.empty())
                LogMgr::get().write(LogLevel::error, log_source, "OpenGL errors while drawing: " + earlier);
        }
        const std::size_t row_pixels = source.width;
        staging.resize(row_pixels * source.height);
        // Rows of four-byte pixels are multiples of 4 already (3 pixels are 12 bytes), so no
        // padding is added and the rows lie tightly in staging.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        if (from_texture) {
            glBindTexture(GL_TEXTURE_2D, source.texture);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, staging.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        } else {
            // Binds for reading only, so the draw binding stays as it was.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, source.framebuffer);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glReadPixels(0, 0, static_cast<GLsizei>(source.width), static_cast<GLsizei>(source.height), GL_RGBA,
                         GL_UNSIGNED_BYTE, staging.data());
        }
        // Builds with NDEBUG skip this check, so there a false result means only that the context
        // could not be made current.
        if constexpr (check_gl_errors) {
            const std::string errors = gl::take_gl_errors();
            if (!errors.empty()) {
                LogMgr::get().write(LogLevel::error, log_source,
                                    std::string("OpenGL errors reading ") + what + ": " + errors);
                return false;
            }
        }
        // The destination is resized only once the read has passed, so a failed read-back leaves
        // it as it was.
        vec4u8* pixels = destination.resize_pixmap(source.width, source.height);
        // Reverses the row order: with a height of 3, destination row 0 comes from staging row 2,
        // the last one OpenGL delivered.
        for (std::size_t row = 0; row < source.height; ++row)
            std::memcpy(pixels + row * row_pixels, staging.data() + (source.height - 1 - row) * row_pixels,
                        row_pixels * sizeof(vec4u8));
        return true;
    }
};

OpenGlBackend::OpenGlBackend(unsigned width, unsigned height, std::unique_ptr<State> state)
    : width_(width), height_(height), state_(std::move(state)) {}

// Defaulted here, after State is defined, because deleting a State needs the complete type.
OpenGlBackend::~OpenGlBackend() = default;

// Checks the size before making a context, then builds up State step by step. Each failure returns
// null with the reason in `error`, and the State going out of scope frees what was made so far.
std::unique_ptr<OpenGlBackend> OpenGlBackend::create(unsigned width, unsigned height, std::string& error) {
    if (!geometry::valid_surface_size(width, height)) {
        error = "a framebuffer of " + std::to_string(width) + "x" + std::to_string(height) +
                " is outside 1.." + std::to_string(max_texture_dimension) + " on a side";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    // The GL calls that follow rely on this leaving the new context current.
    state->context = gl::EglContext::create(error);
    if (!state->context) return nullptr;

    GLint max_texture = 0;
    GLint max_viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, max_viewport);
    // The smallest of the three limits counts: 16384, 16384 and 8192 give 8192. A negative value
    // is raised to 0 first, as the cast would turn it into a huge limit.
    state->max_dimension = static_cast<unsigned>(std::max(0, std::min({max_texture, max_viewport[0], max_viewport[1]})));
    if (width > state->max_dimension || height > state->max_dimension) {
        error = "the OpenGL driver allows at most " + std::to_string(state->max_dimension) + " pixels a side";
        return nullptr;
    }
    if (!make_colour_buffer(width, height, state->framebuffer, error)) return nullptr;
    state->gradient_program = gl::link_program(fullscreen_vertex_shader, gradient_fragment_shader, error);
    if (state->gradient_program == 0) return nullptr;
    state->invert_program = gl::link_program(invert_vertex_shader, invert_fragment_shader, error);
    if (state->invert_program == 0) return nullptr;

    glGenVertexArrays(1, &state->empty_vertex_array);
    glGenVertexArrays(1, &state->invert_vertex_array);
    glGenBuffers(1, &state->invert_indices);
    // The vertex array remembers which buffer attribute 0 reads from, so invert_pixels only
    // refills that buffer and binds this array.
    glBindVertexArray(state->invert_vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, state->invert_indices);
    glEnableVertexAttribArray(0);
    glVertexAttribIPointer(0, 1, GL_UNSIGNED_INT, 0, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Point size and logic op are set once for the life of the context; invert_pixels relies on
    // both and only switches the logic op on and off.
    glPointSize(1.0F);
    glLogicOp(GL_INVERT);

    const std::string errors = gl::take_gl_errors();
    if (!errors.empty()) {
        error = "OpenGL errors while setting up: " + errors;
        return nullptr;
    }
    return std::unique_ptr<OpenGlBackend>(new OpenGlBackend(width, height, std::move(state)));
}

const std::string& OpenGlBackend::device_description() const { return state_->context->description(); }

DeviceInfo OpenGlBackend::device_info() const { return state_->context->device_info(); }

const GpuRenderTarget* OpenGlBackend::draw_target() const { return state_->draw_target; }

// Makes no GL call; the next begin_drawing binds the choice. The cast is unchecked, so the target
// must come from an OpenGL backend's create_render_target.
void OpenGlBackend::set_draw_target(GpuRenderTarget* target) {
    state_->draw_target = static_cast<const OpenGlRenderTarget*>(target);
}

void OpenGlBackend::clear(vec4u8 colour) {
    if (!state_->begin_drawing()) return;
    glClearColor(unit(colour.x), unit(colour.y), unit(colour.z), unit(colour.w));
    glClear(GL_COLOR_BUFFER_BIT);
}

// Fills by a clear confined to the scissor box, which needs no shader or vertices. An area that
// clips to nothing returns before touching the context.
void OpenGlBackend::fill_rect(int x, int y, int width, int height, vec4u8 colour) {
    const ColourBuffer& surface = state_->draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (area.empty() || !state_->begin_drawing()) return;
    state_->scissor(surface, area);
    glClearColor(unit(colour.x), unit(colour.y), unit(colour.z), unit(colour.w));
    glClear(GL_COLOR_BUFFER_BIT);
    // Left on, the test would confine the next clear or full-screen draw to this rectangle.
    glDisable(GL_SCISSOR_TEST);
}

// The first step has exactly the colour `from` and the last exactly `to`. Steps count from the
// unclipped edge, so a gradient partly off the surface keeps its colours in place.
void OpenGlBackend::fill_gradient(int x, int y, int width, int height, vec4u8 from, vec4u8 to,
                                  GradientDirection direction) {
    const bool horizontal = direction == GradientDirection::horizontal;
    const long long steps = horizontal ? width : height;
    // A single step would make the divisor below 0.
    if (steps <= 1) {
        fill_rect(x, y, width, height, from);
        return;
    }
    const ColourBuffer& surface = state_->draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (area.empty() || !state_->begin_drawing()) return;

    const long long divisor = steps - 1;
    // Steps cut off before the first visible pixel: x = -50 clipped to 0 gives 50. The subtraction
    // is done in 64 bits because it can exceed an int.
    const long long first_step = horizontal ? static_cast<long long>(area.x0) - x : static_cast<long long>(area.y0) - y;
    const std::uint8_t from_channels[] = {from.x, from.y, from.z, from.w};
    const std::uint8_t to_channels[] = {to.x, to.y, to.z, to.w};
    GLuint magnitude[4];
    GLint sign[4];
    GLuint quotient[4];
    GLuint remainder[4];
    GLuint from_colour[4];
    // Example: from 200 to 50 over 101 steps, with 33 clipped, has magnitude 150 and divisor 100.
    // The product 4950 splits into quotient 49 and remainder 50. Three pixels on, the shader gets
    // 49 + (50 + 450) / 100 = 54 and draws 200 - 54 = 146, the same as 150 × 36 / 100 taken
    // directly.
    for (int channel = 0; channel < 4; ++channel) {
        const int delta = int{to_channels[channel]} - int{from_channels[channel]};
        const long long product = static_cast<long long>(delta < 0 ? -delta : delta) * first_step;
        from_colour[channel] = from_channels[channel];
        magnitude[channel] = static_cast<GLuint>(delta < 0 ? -delta : delta);
        // The sign travels apart from the magnitude, so the division works on unsigned values and
        // rounds towards zero in both directions.
        sign[channel] = delta < 0 ? -1 : 1;
        quotient[channel] = static_cast<GLuint>(product / divisor);
        remainder[channel] = static_cast<GLuint>(product % divisor);
    }
    const GLuint program = state_->gradient_program;
    // glUniform writes to the program in use, so this must come before the uniforms.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "surface_height"), static_cast<GLint>(surface.height));
    glUniform2i(glGetUniformLocation(program, "first_pixel"), area.x0, area.y0);
    glUniform1i(glGetUniformLocation(program, "horizontal"), horizontal ? 1 : 0);
    glUniform4uiv(glGetUniformLocation(program, "from_colour"), 1, from_colour);
    glUniform4iv(glGetUniformLocation(program, "direction"), 1, sign);
    glUniform4uiv(glGetUniformLocation(program, "magnitude"), 1, magnitude);
    glUniform4uiv(glGetUniformLocation(program, "base_quotient"), 1, quotient);
    glUniform4uiv(glGetUniformLocation(program, "base_remainder"), 1, remainder);
    glUniform1ui(glGetUniformLocation(program, "divisor"), static_cast<GLuint>(divisor));
    // The triangle covers the whole viewport; the scissor keeps its output to the area. Pixels
    // before first_pixel would otherwise get a negative distance that wraps round as unsigned.
    state_->scissor(surface, area);
    glBindVertexArray(state_->empty_vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(0);
}

void OpenGlBackend::set_pixel(int x, int y, vec4u8 colour) { fill_rect(x, y, 1, 1, colour); }

void OpenGlBackend::finish() {
    if (state_->make_current()) glFinish();
}

// An unsuitable size returns null without a log entry, while a refusal by the driver is logged
// with its reason. The current draw target stays selected.
std::unique_ptr<GpuRenderTarget> OpenGlBackend::create_render_target(unsigned width, unsigned height) {
    if (!geometry::valid_surface_size(width, height) || width > state_->max_dimension ||
        height > state_->max_dimension)
        return nullptr;
    if (!state_->make_current()) return nullptr;
    ColourBuffer buffer;
    std::string error;
    if (!make_colour_buffer(width, height, buffer, error)) {
        LogMgr::get().write(LogLevel::error, log_source, error);
        return nullptr;
    }
    return std::make_unique<OpenGlRenderTarget>(state_->context, buffer);
}

// Reads the backend's own framebuffer even while a render target is selected for drawing.
bool OpenGlBackend::read_framebuffer(Texture& destination) {
    return state_->read_back(state_->framebuffer, false, destination, "the framebuffer");
}

bool OpenGlBackend::read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) {
    const auto& source = static_cast<OpenGlRenderTarget&>(target);
    // This path reads the texture with glGetTexImage; any other value goes through the framebuffer
    // object with glReadPixels.
    if (path == ReadBackPath::render_target_v2)
        return state_->read_back(source.buffer(), true, destination, "a render target's texture");
    return state_->read_back(source.buffer(), false, destination, "a render target");
}

OpenGlBackend::ShaderHandle OpenGlBackend::compile_fullscreen_shader(const std::string& source, std::string& error) {
    if (!state_->make_current()) {
        error = "the OpenGL context cannot be made current on this thread";
        return 0;
    }
    FullscreenShader shader;
    shader.program = gl::link_program(fullscreen_vertex_shader, fullscreen_fragment_prelude + source, error);
    if (shader.program == 0) return 0;
    shader.size_location = glGetUniformLocation(shader.program, "kiv_size");
    shader.params_location = glGetUniformLocation(shader.program, "kiv_params");
    state_->shaders.push_back(shader);
    // Taken after the push, so the first shader gets 1 and 0 remains free to mean failure.
    return static_cast<ShaderHandle>(state_->shaders.size());
}

void OpenGlBackend::draw_fullscreen_shader(ShaderHandle handle, std::span<const std::array<float, 4>> params,
                                           unsigned layers, Blend blend) {
    if (handle == 0 || handle > state_->shaders.size() || layers == 0 || !state_->begin_drawing()) return;
    const FullscreenShader& shader = state_->shaders[handle - 1];
    const ColourBuffer& surface = state_->draw_surface();
    glUseProgram(shader.program);
    glUniform2f(shader.size_location, static_cast<float>(surface.width), static_cast<float>(surface.height));
    // front() needs a non-empty span. Parameters beyond max_shader_params are dropped, and those
    // not passed keep the values of this program's previous draw, since uniforms belong to the
    // program.
    if (!params.empty())
        glUniform4fv(shader.params_location, static_cast<GLsizei>(std::min(params.size(), max_shader_params)),
                     params.front().data());
    if (blend == Blend::alpha) {
        glEnable(GL_BLEND);
        // Alpha has its own source factor of one, so coverage adds up: 0.5 over 0.5 gives 0.5 +
        // 0.5 × 0.5 = 0.75. The colour's factor would give 0.5.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glBindVertexArray(state_->empty_vertex_array);
    // Each layer is one instance. Instances are blended in order, so layer 1 lies over layer 0.
    glDrawArraysInstanced(GL_TRIANGLES, 0, 3, static_cast<GLsizei>(layers));
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glUseProgram(0);
}

void OpenGlBackend::invert_pixels(std::span<const std::uint32_t> flat_indices) {
    const ColourBuffer& surface = state_->draw_surface();
    // Computed in 64 bits so that the product of the two sides cannot wrap.
    const std::uint64_t pixel_count = std::uint64_t{surface.width} * surface.height;
    // Inverting twice would restore the pixel, so each index goes once.
    std::vector<std::uint32_t>& indices = state_->distinct_indices;
    // Works on a copy, leaving the caller's list in its order. Indices past the last pixel are
    // dropped, since their row would lie outside the surface.
    indices.clear();
    std::copy_if(flat_indices.begin(), flat_indices.end(), std::back_inserter(indices),
                 [pixel_count](std::uint32_t index) { return index < pixel_count; });
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (indices.empty() || !state_->begin_drawing()) return;

    glUseProgram(state_->invert_program);
    // The vertex shader splits an index by the width: on a 100 × 50 surface, 250 is column 50 of
    // row 2, whose centre is (50.5, 47.5) in OpenGL's bottom-up coordinates.
    glUniform2ui(glGetUniformLocation(state_->invert_program, "surface_size"), surface.width, surface.height);
    glBindBuffer(GL_ARRAY_BUFFER, state_->invert_indices);
    // Gives the buffer a new store on each call, so a draw still pending keeps the old indices.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // With GL_INVERT each written channel becomes its complement, so 200 turns into 55.
    glEnable(GL_COLOR_LOGIC_OP);
    // Alpha is masked out, or an opaque pixel would become transparent. The full mask must come
    // back afterwards because glClear obeys it too.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glBindVertexArray(state_->invert_vertex_array);
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(indices.size()));
    glBindVertexArray(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_COLOR_LOGIC_OP);
    glUseProgram(0);
}

bool opengl_backend_available() { return true; }

std::unique_ptr<Renderer> make_opengl_renderer(unsigned width, unsigned height, std::string& error) {
    auto backend = OpenGlBackend::create(width, height, error);
    if (!backend) return nullptr;
    return std::make_unique<Renderer>(std::move(backend));
}

}  // namespace kiv
