// SPDX-License-Identifier: MIT
#version 450
// One triangle over the whole viewport, for fragment shaders without inputs;
// the scissor keeps what they draw to their rectangle.
void main() {
    vec2 corner = vec2(float((gl_VertexIndex & 1) << 2) - 1.0, float((gl_VertexIndex & 2) << 1) - 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
