// SPDX-License-Identifier: MIT
#version 450
// One triangle over the whole viewport, once per instance; the instance is
// the fragment shader's kiv_layer. Vulkan's clip space has y down, so the
// corners need no flip to match pixels counted from the top left.
layout(location = 0) flat out int kiv_layer;

void main() {
    vec2 corner = vec2(float((gl_VertexIndex & 1) << 2) - 1.0, float((gl_VertexIndex & 2) << 1) - 1.0);
    kiv_layer = gl_InstanceIndex;
    gl_Position = vec4(corner, 0.0, 1.0);
}
