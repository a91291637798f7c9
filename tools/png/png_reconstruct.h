// SPDX-License-Identifier: MIT
// The PNG reader's last stage, after the chunks and the inflater: rows unfiltered and
// converted as they arrive, possibly on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/rgba_image.h"
#include "png/png_layout.h"
#include "png/png_samples.h"

namespace artifact_scan::png {

// Undoes the row filters and converts the samples into the image, one row
// after the other as the inflated rows become available, so it can follow
// the inflater on another thread.
//
// The inflated rows may lie in the image's own memory (see the reader):
// then a pixel row is only written where the inflater no longer reads. It
// reads its last 32 KiB of output back, so rows are written once they end
// that far behind what it has produced, or once it has finished.
class RowReconstruction {
public:
    // `filtered` holds the rows with their filter bytes; `in_image` says it
    // lies inside the image's pixels.
    RowReconstruction(const Layout& layout, const Colours& colours, const std::uint8_t* filtered, bool in_image,
                      RgbaImage& image);

    // Reconstructs the rows whose inflated bytes lie below `inflated` (and
    // may be written, see above); all of them once `finished`. False, with
    // the reason in `error`, at a row with an unknown filter type.
    bool advance(std::size_t inflated, bool finished, std::string& error);
    bool done() const { return pass_ == passes_.end(); }

private:
    bool reconstruct_row(std::string& error);
    // Where the current row's pixels end in the image, in bytes.
    std::size_t pixels_end() const;

    const Layout& layout_;
    const Colours& colours_;
    const std::uint8_t* const filtered_;
    const std::size_t filtered_offset_;  // of the rows in the image's bytes, when they lie in it
    const bool in_image_;
    RgbaImage& image_;
    const bool direct_;  // 8-bit RGBA, not interlaced: rows are reconstructed straight into the image

    Passes passes_;
    const Pass* pass_;
    std::uint32_t row_ = 0;         // in the current pass
    std::size_t consumed_ = 0;      // inflated bytes of the rows done
    std::vector<std::uint8_t> zero_row_;
    std::vector<std::uint8_t> scratch_;  // two rows: the current one and the one above
    const std::uint8_t* prior_;
};

}  // namespace artifact_scan::png
