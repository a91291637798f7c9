#include "kiv/texture.h"

#include "kiv/renderer.h"

namespace kiv {

Texture::Texture(unsigned columns, unsigned rows, bool with_pixmap) : width(columns), height(rows) {
    if (with_pixmap) pixmap.resize(std::size_t{columns} * rows);
}

unsigned char* Texture::get_pixmap_u8_ptr() {
    const std::span<vec4u8> shown = pixels();
    return shown.empty() ? nullptr : reinterpret_cast<unsigned char*>(shown.data());
}

vec4u8* Texture::resize_pixmap(unsigned columns, unsigned rows) {
    lent = {};
    width = columns;
    height = rows;
    pixmap.resize(std::size_t{columns} * rows);
    return pixmap.data();
}

void Texture::lend_pixmap(unsigned columns, unsigned rows, vec4u8* lent_pixels) {
    std::vector<vec4u8>().swap(pixmap);
    width = columns;
    height = rows;
    lent = {lent_pixels, std::size_t{columns} * rows};
}

bool Texture::update_pixmap_rgba_u8_from_framebuffer(Renderer* renderer) {
    return renderer != nullptr && renderer->read_framebuffer(*this);
}

bool Texture::update_pixmap_rgba_u8_from_render_target(Renderer* renderer, GpuRenderTarget* target,
                                                       unsigned attachment) {
    return renderer != nullptr && target != nullptr && attachment == 0 &&
           renderer->read_render_target(*target, *this, ReadBackPath::render_target);
}

bool Texture::update_pixmap_rgba_u8_from_render_target_v2(Renderer* renderer, GpuRenderTarget* target,
                                                          unsigned attachment) {
    return renderer != nullptr && target != nullptr && attachment == 0 &&
           renderer->read_render_target(*target, *this, ReadBackPath::render_target_v2);
}

}  // namespace kiv
