// SPDX-License-Identifier: MIT
// A texture's pixmap as the pixel pass reads it: its pixels, the length a
// scan covers, and a frame paired with its reference.
#pragma once

#include <cstdint>
#include <optional>

#include "kiv/texture.h"
#include "kiv/vec4u8.h"
#include "pixel_compare.h"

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

// What one comparison reads: both pixmaps and the number of pixels compared.
struct PixelPair {
    const vec4u8* reference;
    const vec4u8* frame;
    std::uint32_t length;
};

inline PixelPair pixel_pair(Texture* reference, Texture* frame) {
    return {pixels_of(reference), pixels_of(frame), scan_length(reference, frame)};
}

// The pair, or nothing when a texture claims pixels it has not got: nothing
// may be read through a missing pixmap. With nothing to compare the pixmaps
// are not needed.
inline std::optional<PixelPair> readable_pixel_pair(Texture* reference, Texture* frame) {
    const PixelPair pair = pixel_pair(reference, frame);
    if (pair.length > 0 && (pair.reference == nullptr || pair.frame == nullptr)) return std::nullopt;
    return pair;
}

}  // namespace kiv
