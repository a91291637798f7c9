// SPDX-License-Identifier: MIT
#version 450
// The second read-back route: each invocation loads one pixel of the
// surface as a storage image and stores it packed, rows top to bottom, into
// a host-visible buffer. A surface larger than one storage buffer binding
// may be is read in bands of rows, one dispatch each.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba8) uniform readonly image2D surface;
layout(binding = 1, std430) writeonly buffer Pixels { uint pixels[]; };
layout(push_constant, std430) uniform Band {
    uint width;
    uint rows;
    uint first_row;
};

void main() {
    uvec2 at = gl_GlobalInvocationID.xy;
    if (at.x >= width || at.y >= rows) return;
    // packUnorm4x8 puts red in the lowest byte: R, G, B, A in memory.
    pixels[at.y * width + at.x] = packUnorm4x8(imageLoad(surface, ivec2(at.x, first_row + at.y)));
}
