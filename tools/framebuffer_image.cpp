#include "framebuffer_image.h"

namespace artifact_scan {

bool show_image(kiv::SoftwareBackend& backend, const RgbaImage& image) {
    if (!backend.resize(image.width, image.height)) return false;
    backend.set_draw_target(nullptr);
    // One rectangle per run of equal pixels in a row keeps the calls few for
    // the flat areas most pictures have.
    const kiv::vec4u8* pixel = image.pixels.data();
    for (unsigned row = 0; row < image.height; ++row) {
        unsigned column = 0;
        while (column < image.width) {
            const kiv::vec4u8 colour = pixel[column];
            unsigned end = column + 1;
            while (end < image.width && pixel[end] == colour) ++end;
            backend.fill_rect(static_cast<int>(column), static_cast<int>(row), static_cast<int>(end - column), 1,
                              colour);
            column = end;
        }
        pixel += image.width;
    }
    backend.finish();
    return true;
}

}  // namespace artifact_scan
