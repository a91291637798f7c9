// SPDX-License-Identifier: MIT
// The stress scene's pixels: domain-warped fractal value noise, one layer
// per instance. Shared by the OpenGL scene (compiled at run time behind the
// backend's GLSL 3.30 prelude) and the Vulkan one (compiled to SPIR-V at
// build time after kiv/vulkan_fullscreen.glsl), so both draw the same
// picture. kiv_params[0]: noise scale, octaves, 1 for the opaque
// background, first layer's seed. Hashing is integer arithmetic, so noise
// does not depend on how a driver rounds sin() of large numbers.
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
