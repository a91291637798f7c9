#include "kiv/texture.h"

#include "kiv/renderer.h"

namespace kiv {

Texture::Texture(unsigned width, unsigned height, bool with_pixmap) : width_(width), height_(height) {
    if (with_pixmap) pixmap_.resize(std::size_t{width} * height);
}

unsigned char* Texture::get_pixmap_u8_ptr() {
    return pixmap_.empty() ? nullptr : reinterpret_cast<unsigned char*>(pixmap_.data());
}

vec4u8* Texture::resize_pixmap(unsigned width, unsigned height) {
    width_ = width;
    height_ = height;
    pixmap_.resize(std::size_t{width} * height);
    return pixmap_.data();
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
