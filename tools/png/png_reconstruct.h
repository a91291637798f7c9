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
    // Whether the next rows can go through Paeth together, their inflated
    // bytes below `inflated` and their pixels below `writable`; and doing it.
    bool paeth_rows_ready(std::size_t inflated, std::size_t writable) const;
    void reconstruct_paeth_rows();
    void move_on(std::uint32_t rows);
    // Where the pixels of the row `ahead` rows after the current one end in
    // the image, in bytes.
    std::size_t pixels_end(std::uint32_t ahead = 0) const;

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
    const bool paeth_rows_;  // the stride is one the several-row Paeth takes
    std::vector<std::uint8_t> scratch_;  // the rows being done and the one above
    // Copies of a group's inflated rows but the last: in the image, a row's
    // pixels start over the end of the inflated row above it, which the
    // group still reads after its first pixels are written.
    std::vector<std::uint8_t> group_rows_;
    const std::uint8_t* prior_;
};

}  // namespace artifact_scan::png
