// SPDX-License-Identifier: MIT
// The gradient's blend, shared by the OpenGL and the Vulkan backend. The
// block's members are those of kiv::gradient::GpuBlend (gradient_blend.h),
// in its order; the including shader defines KIV_GRADIENT_BLOCK as the
// block's head, saying how it is bound.
KIV_GRADIENT_BLOCK {
    ivec2 first_pixel;
    int horizontal;
    uint divisor;
    uvec4 from_colour;
    ivec4 direction;
    uvec4 magnitude;
    uvec4 base_quotient;
    uvec4 base_remainder;
};

// The colour of `pixel` (column, row from the top left), exactly the
// software backend's: base_remainder < divisor < 2^31 and magnitude ×
// steps past < 2^8 × 2^14, so the sum does not wrap.
vec4 gradient_colour(ivec2 pixel) {
    uint steps_past = uint(horizontal != 0 ? pixel.x - first_pixel.x : pixel.y - first_pixel.y);
    uvec4 quotient = base_quotient + (base_remainder + magnitude * steps_past) / divisor;
    return vec4(ivec4(from_colour) + direction * ivec4(quotient)) / 255.0;
}
