// SPDX-License-Identifier: MIT
// Textures: a pixmap sized to its source in memory whose pages are made present first, or
// pixels a backend lends, and the three read-back calls handed on to the renderer.
#include "kiv/texture.h"

#include "kiv/fresh_pages.h"
#include "kiv/renderer.h"

namespace kiv {

namespace {

// A pixmap of `count` pixels in fresh memory: its pages are made present
// before the vector zeroes them (see fresh_pages.h).
void allocate_pixmap(std::vector<vec4u8>& pixmap, std::size_t count) {
    std::vector<vec4u8> fresh;
    // Reserving obtains the storage without writing to it, and the later resize fits that
    // capacity, so the populated pages are the ones the pixmap keeps.
    fresh.reserve(count);
    populate_fresh_pages(fresh.data(), count * sizeof(vec4u8));
    fresh.resize(count);
    pixmap.swap(fresh);
}

}  // namespace

Texture::Texture(unsigned columns, unsigned rows, bool with_pixmap) : width(columns), height(rows) {
    if (with_pixmap) allocate_pixmap(pixmap, std::size_t{columns} * rows);
}

unsigned char* Texture::get_pixmap_u8_ptr() {
    const std::span<vec4u8> shown = pixels();
    return shown.empty() ? nullptr : reinterpret_cast<unsigned char*>(shown.data());
}

vec4u8* Texture::resize_pixmap(unsigned columns, unsigned rows) {
    // Forget any lent pixels first, since the texture is about to show its own again.
    lent = {};
    width = columns;
    height = rows;
    const std::size_t count = std::size_t{columns} * rows;
    // Storage is reused when it is large enough: going from 1280x720 to 640x480 needs 307200 of
    // 921600 pixels and allocates nothing. Old pixel values then remain, so the caller must
    // overwrite them all.
    if (count > pixmap.capacity())
        allocate_pixmap(pixmap, count);
    else
        pixmap.resize(count);
    return pixmap.data();
}

void Texture::lend_pixmap(unsigned columns, unsigned rows, vec4u8* lent_pixels) {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<vec4u8>().swap(pixmap);
    width = columns;
    height = rows;
    // Only a view is stored, so the lender's pixels must stay in place while the texture shows
    // them.
    lent = {lent_pixels, std::size_t{columns} * rows};
}

bool Texture::update_pixmap_rgba_u8_from_framebuffer(Renderer* renderer) {
    return renderer != nullptr && renderer->read_framebuffer(*this);
}

bool Texture::update_pixmap_rgba_u8_from_render_target(Renderer* renderer, GpuRenderTarget* target,
                                                       unsigned attachment) {
    // Only attachment 0 is accepted. The v2 variant differs just in the path it passes, which
    // keeps the two counted apart.
    return renderer != nullptr && target != nullptr && attachment == 0 &&
           renderer->read_render_target(*target, *this, ReadBackPath::render_target);
}

bool Texture::update_pixmap_rgba_u8_from_render_target_v2(Renderer* renderer, GpuRenderTarget* target,
                                                          unsigned attachment) {
    return renderer != nullptr && target != nullptr && attachment == 0 &&
           renderer->read_render_target(*target, *this, ReadBackPath::render_target_v2);
}

}  // namespace kiv
