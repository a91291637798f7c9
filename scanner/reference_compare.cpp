#include <cstring>

#include "host/texture_mgr.h"
#include "scanner/artifact_scanner.h"
#include "scanner/texture_pixels.h"

namespace kiv {

void ArtifactScanner::take_reference() {
    TextureMgr& textures = *TextureMgr::get();
    if (reference_texture != nullptr) {
        textures.release_texture(renderer, reference_texture, nullptr);
        reference_texture = nullptr;
    }
    // A read-back that yielded no pixels, or a host out of textures, leaves
    // the scanner without a reference: scans then fail instead of comparing
    // against nothing and calling every frame clean.
    const unsigned char* source = frame_texture != nullptr ? frame_texture->get_pixmap_u8_ptr() : nullptr;
    if (source == nullptr) return;
    const unsigned width = frame_texture->get_width();
    const unsigned height = frame_texture->get_height();
    reference_texture = textures.create_texture_2d(width, height, PIXEL_FORMAT_RGBA8, true);
    unsigned char* copy = reference_texture != nullptr ? reference_texture->get_pixmap_u8_ptr() : nullptr;
    if (copy == nullptr) return;
    std::memcpy(copy, source, std::size_t{width} * height * 4);
    reference_taken = true;
}

int ArtifactScanner::count_artifacts(Texture* texture, bool fast_scan) {
    if (!reference_taken || reference_texture == nullptr || texture == nullptr) return -1;
    const std::uint32_t length = scan_length(reference_texture, texture);
    if (length == 0) return 0;
    const vec4u8* reference = pixels_of(reference_texture);
    const vec4u8* frame = pixels_of(texture);
    if (reference == nullptr || frame == nullptr) return -1;  // pixels it claims but has not got

    const pixel_compare::CountResult result = pixel_compare::count_differences(reference, frame, length, fast_scan);
    if (result.count > 0) {
        const auto position = pixel_compare::pixel_position(result.first_index, reference_texture->get_width());
        artifact_x = position.x;
        artifact_y = position.y;
    }
    return static_cast<int>(result.count);
}

bool ArtifactScanner::find_first_artifact(Texture* texture, bool fast_scan) {
    if (!reference_taken || reference_texture == nullptr || texture == nullptr) return false;
    const std::uint32_t length = scan_length(reference_texture, texture);
    const vec4u8* reference = pixels_of(reference_texture);
    const vec4u8* frame = pixels_of(texture);
    if (length == 0 || reference == nullptr || frame == nullptr) return false;

    const auto first = pixel_compare::find_first_difference(reference, frame, length, fast_scan);
    if (!first) return false;
    const auto position = pixel_compare::pixel_position(*first, reference_texture->get_width());
    artifact_x = position.x;
    artifact_y = position.y;
    return true;
}

}  // namespace kiv
