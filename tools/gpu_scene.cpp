#include "gpu_scene.h"

#include <array>

#include "kiv/opengl_backend.h"

namespace artifact_scan {

namespace {

// kiv_params[0]: noise scale, octaves, 1 for the opaque background, first
// layer's seed. Hashing is integer arithmetic, so noise does not depend on
// how a driver rounds sin() of large numbers.
const char* const scene_shader = R"(
uint hash(uint x) {
    x ^= x >> 16; x *= 0x7feb352du;
    x ^= x >> 15; x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

float lattice(ivec2 cell, uint seed) {
    uint h = hash(uint(cell.x) * 0x8da6b343u ^ hash(uint(cell.y) * 0xd8163841u ^ seed));
    return float(h >> 8) * (1.0 / 16777215.0);
}

float value_noise(vec2 point, uint seed) {
    ivec2 cell = ivec2(floor(point));
    vec2 f = fract(point);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float bottom = mix(lattice(cell, seed), lattice(cell + ivec2(1, 0), seed), u.x);
    float top = mix(lattice(cell + ivec2(0, 1), seed), lattice(cell + ivec2(1, 1), seed), u.x);
    return mix(bottom, top, u.y);
}

float fbm(vec2 point, uint seed, int octaves) {
    float sum = 0.0;
    float amplitude = 0.5;
    for (int octave = 0; octave < octaves; ++octave) {
        sum += amplitude * value_noise(point, seed + uint(octave) * 0x9e3779b9u);
        point = point * 2.03 + vec2(17.13, 9.71);
        amplitude *= 0.5;
    }
    return sum;
}

vec3 palette(float t, uint seed) {
    vec3 phase = vec3(float(hash(seed) & 255u), float(hash(seed + 1u) & 255u), float(hash(seed + 2u) & 255u)) / 255.0;
    return 0.5 + 0.5 * cos(6.2831853 * (vec3(1.0, 0.9, 0.8) * t + phase));
}

void main() {
    float scale = kiv_params[0].x;
    int octaves = int(kiv_params[0].y);
    bool opaque = kiv_params[0].z > 0.5;
    uint seed = hash(uint(kiv_params[0].w) + uint(kiv_layer));

    vec2 uv = kiv_pixel() / kiv_size.y;
    vec2 drift = vec2(float(seed & 1023u), float((seed >> 10) & 1023u)) / 97.0;
    vec2 point = uv * scale * (1.0 + float(kiv_layer % 4) * 0.35) + drift;
    // Domain warping: the noise is sampled where other noise points.
    vec2 warp = vec2(fbm(point, seed, octaves), fbm(point + vec2(5.2, 1.3), seed ^ 0x51u, octaves));
    float shape = fbm(point + 3.0 * warp, seed ^ 0xa7u, octaves);
    vec3 colour = palette(shape + 0.3 * warp.x, seed);
    if (opaque) {
        kiv_colour = vec4(colour, 1.0);
    } else {
        float threshold = 0.45 + 0.1 * float(hash(seed ^ 0x3u) & 255u) / 255.0;
        float alpha = smoothstep(threshold - 0.06, threshold + 0.06, shape) * 0.55;
        kiv_colour = vec4(colour, alpha);
    }
}
)";

constexpr float noise_scale = 3.0F;
constexpr float octaves = 5.0F;
constexpr float first_layer_seed = 1000.0F;

}  // namespace

std::unique_ptr<GpuScene> GpuScene::create(kiv::RendererBackend& backend, std::string& error, unsigned layers) {
    auto* opengl = dynamic_cast<kiv::OpenGlBackend*>(&backend);
    if (opengl == nullptr) {
        error = std::string("the GPU scene needs the opengl renderer, not ") + backend.name();
        return nullptr;
    }
    const unsigned shader = opengl->compile_fullscreen_shader(scene_shader, error);
    if (shader == 0) {
        error = "the GPU scene's shader: " + error;
        return nullptr;
    }
    return std::unique_ptr<GpuScene>(new GpuScene(*opengl, shader, layers));
}

std::string GpuScene::device_description() const { return backend_.device_description(); }

void GpuScene::draw() {
    const std::array<float, 4> background{noise_scale * 0.5F, octaves, 1.0F, 0.0F};
    backend_.draw_fullscreen_shader(shader_, std::span(&background, 1), 1, kiv::OpenGlBackend::Blend::replace);
    const std::array<float, 4> layers{noise_scale, octaves, 0.0F, first_layer_seed};
    backend_.draw_fullscreen_shader(shader_, std::span(&layers, 1), layers_, kiv::OpenGlBackend::Blend::alpha);
}

void GpuScene::draw_faults(const std::vector<std::uint32_t>& flat_indices) { backend_.invert_pixels(flat_indices); }

}  // namespace artifact_scan
