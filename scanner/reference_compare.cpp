// SPDX-License-Identifier: MIT
// Taking the reference, and counting or finding artifacts in a texture
// against it.
#include <cstring>

#include "artifact_scanner.h"
#include "kiv/texture_mgr.h"
#include "saturating_count.h"

namespace kiv {

// Runs on each capture until reference_taken is set, which happens only after the pixels are
// copied, so a failed attempt is repeated at the next capture.
void ArtifactScanner::take_reference() {
    TextureMgr& textures = *TextureMgr::get();
    // A texture can be left from an attempt that created it but found no pixmap to copy into.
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
    // Widening width first makes the whole product size_t; 1920 x 1080 at 4 bytes per pixel copies
    // 8294400 bytes.
    std::memcpy(copy, source, std::size_t{width} * height * 4);
    reference_taken = true;
}

std::optional<PixelPair> ArtifactScanner::comparison_with(Texture* texture) {
    // The flag is tested as well as the pointer, because a reference texture may exist without
    // having received its pixels.
    if (!reference_taken || reference_texture == nullptr || texture == nullptr) return std::nullopt;
    return readable_pixel_pair(reference_texture, texture);
}

// Callers must already hold a pair from comparison_with, since reference_texture is dereferenced
// unchecked. At width 1920, index 1930 gives x 10, y 1.
void ArtifactScanner::report_artifact_at(std::uint32_t index) {
    const auto position = pixel_compare::pixel_position(index, reference_texture->get_width());
    artifact_x = position.x;
    artifact_y = position.y;
}

int ArtifactScanner::count_artifacts(Texture* texture, bool fast_scan) {
    const auto pair = comparison_with(texture);
    // A negative result keeps a failed comparison apart from a count of 0; scan_frame turns it
    // into false before any accounting.
    if (!pair) return -1;
    const pixel_compare::CountResult result =
        pixel_compare::count_differences(pair->reference, pair->frame, pair->length, fast_scan);
    // With no difference, first_index means nothing and the earlier position stays.
    if (result.count > 0) report_artifact_at(result.first_index);
    return saturating::count_of(result.count);
}

// False means either no difference or no possible comparison; the counts are left alone.
bool ArtifactScanner::find_first_artifact(Texture* texture, bool fast_scan) {
    const auto pair = comparison_with(texture);
    if (!pair) return false;
    const auto first = pixel_compare::find_first_difference(pair->reference, pair->frame, pair->length, fast_scan);
    if (first) report_artifact_at(*first);
    return first.has_value();
}

}  // namespace kiv
