#pragma once

#include <cstdint>

#include "host/texture.h"
#include "host/vec4u8.h"
#include "scanner/pixel_compare.h"

namespace kiv {

// A texture's pixmap as pixels, or null when it has none. Host pixmaps hold
// vec4u8 pixels, so the cast only undoes the host's byte view.
inline const vec4u8* pixels_of(Texture* texture) {
    return reinterpret_cast<const vec4u8*>(texture->get_pixmap_u8_ptr());
}

inline std::uint32_t scan_length(Texture* reference, Texture* frame) {
    return pixel_compare::scan_length(reference->get_width(), reference->get_height(), frame->get_width(),
                                      frame->get_height());
}

}  // namespace kiv
