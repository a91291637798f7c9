// SPDX-License-Identifier: MIT
// Undoing the row filters and converting the samples, row after row.

#include "png/png_reconstruct.h"

#include <cstring>
#include <limits>

#include "png/png_unfilter.h"
#include "png/png_unfilter_vector.h"

namespace artifact_scan::png {

namespace {

// How far back a deflate stream's matches reach.
constexpr std::size_t inflater_history = 32768;

// The rows a non-direct reconstruction keeps: a group of Paeth rows and the
// row above it.
constexpr std::size_t scratch_rows = paeth_row_group + 1;

}  // namespace

// `filtered_offset_` places the filtered rows within the image's own memory, so that `advance` can
// compare them with pixel positions; rows in a separate buffer need no such offset. `direct_`
// holds where filtered samples already are RGBA8, so no scratch rows are taken. `zero_row_` has
// the full image's width and so serves every narrower pass too. Empty passes hold no rows and are
// stepped over before the first read.
RowReconstruction::RowReconstruction(const Layout& layout, const Colours& colours, const std::uint8_t* filtered,
                                     bool in_image, RgbaImage& image)
    : layout_(layout),
      colours_(colours),
      filtered_(filtered),
      filtered_offset_(in_image ? static_cast<std::size_t>(filtered - reinterpret_cast<const std::uint8_t*>(
                                                                          image.pixels.data()))
                                : 0),
      in_image_(in_image),
      image_(image),
      direct_(!layout.interlaced && layout.colour_type == rgba && layout.bit_depth == 8),
      passes_(passes_of(layout)),
      pass_(passes_.begin()),
      zero_row_(layout.row_bytes(layout.width), 0),
      paeth_rows_(paeth_rows_vector_covers(layout.filter_stride())),
      scratch_(direct_ ? 0 : scratch_rows * layout.row_bytes(layout.width)),
      group_rows_(direct_ && in_image && paeth_rows_ ? (paeth_row_group - 1) * layout.row_bytes(layout.width) : 0),
      prior_(zero_row_.data()) {
    while (pass_ != passes_.end() && pass_->empty()) ++pass_;
}

// The end, in image bytes, of what writing the row `ahead` rows from now may touch. Converted rows
// count as whole image rows, even when a pass fills only some pixels: at width 10, y = 2 gives 3 ×
// 10 × 4 = 120.
std::size_t RowReconstruction::pixels_end(std::uint32_t ahead) const {
    const std::size_t row = std::size_t{row_} + ahead;
    const std::size_t y = pass_->y0 + row * pass_->dy;
    return direct_ ? (row + 1) * layout_.row_bytes(pass_->width)
                   : (y + 1) * layout_.width * sizeof(kiv::vec4u8);
}

bool RowReconstruction::reconstruct_row(std::string& error) {
    const std::size_t row_bytes = layout_.row_bytes(pass_->width);
    const std::uint8_t* in = filtered_ + consumed_;
    std::uint8_t* out = direct_ ? reinterpret_cast<std::uint8_t*>(image_.pixels.data()) + row_ * row_bytes
                                : scratch_.data() + (row_ % scratch_rows) * zero_row_.size();
    if (!unfilter_row(in[0], in + 1, out, prior_, row_bytes, layout_.filter_stride())) {
        error = "unknown row filter " + std::to_string(in[0]);
        return false;
    }
    if (!direct_) {
        const std::size_t y = pass_->y0 + std::size_t{row_} * pass_->dy;
        convert_row(layout_, colours_, out, pass_->width, image_.pixels.data() + y * layout_.width + pass_->x0,
                    pass_->dx);
    }
    // Set before `move_on`, which replaces it with the zero row when this was the pass's last row.
    prior_ = out;
    move_on(1);
    return true;
}

// The byte count uses the current pass's width, so it comes before any step to the next pass. Each
// pass starts afresh: its first row is filtered against zeros, not the previous pass's last row.
void RowReconstruction::move_on(std::uint32_t rows) {
    consumed_ += rows * (1 + layout_.row_bytes(pass_->width));
    row_ += rows;
    if (row_ == pass_->height) {
        row_ = 0;
        prior_ = zero_row_.data();
        do ++pass_;
        while (pass_ != passes_.end() && pass_->empty());
    }
}

// A group must lie within one pass, be wholly inflated and have room for all its pixels. The
// filter bytes are looked at last, as they exist only once inflated.
bool RowReconstruction::paeth_rows_ready(std::size_t inflated, std::size_t writable) const {
    constexpr auto group = static_cast<std::uint32_t>(paeth_row_group);
    if (!paeth_rows_ || pass_->height - row_ < group) return false;
    const std::size_t row_size = 1 + layout_.row_bytes(pass_->width);
    if (consumed_ + group * row_size > inflated || pixels_end(group - 1) > writable) return false;
    for (std::size_t k = 0; k < group; ++k)
        if (filtered_[consumed_ + k * row_size] != 4) return false;
    return true;
}

void RowReconstruction::reconstruct_paeth_rows() {
    const std::size_t row_bytes = layout_.row_bytes(pass_->width);
    const std::uint8_t* in[paeth_row_group];
    std::uint8_t* out[paeth_row_group];
    for (std::size_t k = 0; k < paeth_row_group; ++k) {
        in[k] = filtered_ + consumed_ + k * (1 + row_bytes) + 1;
        out[k] = direct_ ? reinterpret_cast<std::uint8_t*>(image_.pixels.data()) + (row_ + k) * row_bytes
                         : scratch_.data() + ((row_ + k) % scratch_rows) * zero_row_.size();
    }
    // In place, a row's output begins inside the input of the row above: with 400-byte rows, the
    // first input spans bytes 1 to 400 and the second output starts at 400. So all inputs but the
    // last are copied before anything is written.
    if (!group_rows_.empty()) {
        for (std::size_t k = 0; k + 1 < paeth_row_group; ++k) {
            std::memcpy(group_rows_.data() + k * row_bytes, in[k], row_bytes);
            in[k] = group_rows_.data() + k * row_bytes;
        }
    }
    // Covered, as paeth_rows_ says: it cannot refuse these rows.
    unfilter_paeth_rows_vector(in, out, prior_, row_bytes, layout_.filter_stride());
    if (!direct_) {
        for (std::size_t k = 0; k < paeth_row_group; ++k) {
            const std::size_t y = pass_->y0 + (row_ + k) * pass_->dy;
            convert_row(layout_, colours_, out[k], pass_->width, image_.pixels.data() + y * layout_.width + pass_->x0,
                        pass_->dx);
        }
    }
    prior_ = out[paeth_row_group - 1];
    move_on(static_cast<std::uint32_t>(paeth_row_group));
}

bool RowReconstruction::advance(std::size_t inflated, bool finished, std::string& error) {
    // Image bytes below this may be written: those the inflater reads back
    // are its last ones, and rows outside the image are no concern of it.
    std::size_t writable = std::numeric_limits<std::size_t>::max();
    // Matches may still copy from the last 32768 bytes inflated, which here lie in the image. With
    // offset 0 and 1,000,000 bytes inflated, pixels may be written below 967,232.
    if (in_image_ && !finished)
        writable = inflated > inflater_history ? filtered_offset_ + inflated - inflater_history : 0;
    while (!done()) {
        if (paeth_rows_ready(inflated, writable)) {
            reconstruct_paeth_rows();
            continue;
        }
        const std::size_t row_end = consumed_ + 1 + layout_.row_bytes(pass_->width);
        // True here means only that more data is needed; a later call resumes at the same row, and
        // the caller asks `done()` whether the image is complete.
        if (row_end > inflated || pixels_end() > writable) return true;
        if (!reconstruct_row(error)) return false;
    }
    return true;
}

}  // namespace artifact_scan::png
