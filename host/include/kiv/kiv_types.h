// SPDX-License-Identifier: MIT
// Enumerations shared by the host framework and its plug-ins. The numeric
// values are part of the binary contract with modules built separately, so
// existing values never change; new ones are appended.
#pragma once

namespace kiv {

enum PLUGIN_TYPE : int {
    PLUGIN_TYPE_UNKNOWN = 0,
    PLUGIN_TYPE_RENDERER = 1,
    PLUGIN_TYPE_INPUT = 2,
    PLUGIN_TYPE_POSTPROCESS = 3,
    PLUGIN_TYPE_CAPTURE = 4,
    PLUGIN_TYPE_ARTIFACT_SCANNER = 13,
};

enum PIXEL_FORMAT : int {
    PIXEL_FORMAT_UNKNOWN = 0,
    PIXEL_FORMAT_R8 = 1,
    PIXEL_FORMAT_RGB8 = 2,
    PIXEL_FORMAT_RGBA8 = 3,  // the only format with a CPU pixmap
};

enum KIV_API3D : int {
    KIV_API3D_NONE = 0,
    KIV_API3D_SOFTWARE = 1,
    KIV_API3D_OPENGL = 2,
    KIV_API3D_OPENGL_ES = 3,
    KIV_API3D_DIRECT3D11 = 4,
    // Render targets of this API cannot be read through the bound framebuffer;
    // they need the texture read-back (`..._from_render_target_v2`).
    KIV_API3D_VULKAN = 5,
};

}  // namespace kiv
