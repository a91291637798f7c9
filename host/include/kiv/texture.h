// SPDX-License-Identifier: MIT
// Textures as plug-ins read frames into them: the size limit, the RGBA8 pixmap a read-back
// fills, and the three read-backs (framebuffer, render target, render target v2).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "kiv/kiv_export.h"
#include "kiv/vec4u8.h"

namespace kiv {

class GpuRenderTarget;
class Renderer;

// The largest width or height a texture, framebuffer or render target may have.
inline constexpr unsigned max_texture_dimension = 16384;

// A texture with an optional CPU copy of its pixels (the pixmap): RGBA8,
// 4 bytes a pixel, rows of get_width() pixels stored top to bottom with
// nothing between them. A read-back sizes the pixmap to its source and fills
// it; a failed read-back leaves the texture as it was.
class KIV_API Texture {
public:
    Texture() = default;
    Texture(unsigned columns, unsigned rows, bool with_pixmap);

    unsigned get_width() const { return width; }
    unsigned get_height() const { return height; }
    // Null while the texture has no pixmap (nothing read back yet).
    unsigned char* get_pixmap_u8_ptr();

    bool update_pixmap_rgba_u8_from_framebuffer(Renderer* renderer);
    // `attachment` names the target's colour attachment; targets have one, 0.
    bool update_pixmap_rgba_u8_from_render_target(Renderer* renderer, GpuRenderTarget* target,
                                                  unsigned attachment);
    bool update_pixmap_rgba_u8_from_render_target_v2(Renderer* renderer, GpuRenderTarget* target,
                                                     unsigned attachment);

    // For renderer backends and hosts: resize the pixmap (contents undefined
    // where the size changed) and reach its pixels.
    vec4u8* resize_pixmap(unsigned columns, unsigned rows);
    // For renderer backends: show `pixels`, columns × rows of them, as the
    // pixmap without copying them, and free the texture's own. The texture
    // does not own them: whoever lends them keeps them alive and unchanged
    // while the texture may be read, until the next read-back or resize.
    void lend_pixmap(unsigned columns, unsigned rows, vec4u8* pixels);
    std::span<vec4u8> pixels() { return lent.data() != nullptr ? lent : std::span<vec4u8>(pixmap); }
    std::span<const vec4u8> pixels() const {
        return lent.data() != nullptr ? lent : std::span<const vec4u8>(pixmap);
    }

private:
    unsigned width = 0;
    unsigned height = 0;
    std::vector<vec4u8> pixmap;
    std::span<vec4u8> lent;  // the pixmap while it is lent, else empty
};

}  // namespace kiv
