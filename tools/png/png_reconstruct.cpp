// SPDX-License-Identifier: MIT
// Undoing the row filters and converting the samples, row after row.

#include "png/png_reconstruct.h"

#include <limits>

#include "png/png_unfilter.h"

namespace artifact_scan::png {

namespace {

// How far back a deflate stream's matches reach.
constexpr std::size_t inflater_history = 32768;

}  // namespace

// Keeps references to the layout, colours and image, so they must outlive this object, and the
// pixels must not be reallocated meanwhile. pass_ points into passes_ and prior_ into zero_row_,
// which therefore have to be declared before them.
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
      scratch_(direct_ ? 0 : 2 * layout.row_bytes(layout.width)),
      prior_(zero_row_.data()) {
    while (pass_ != passes_.end() && pass_->empty()) ++pass_;
}

// An interlaced row counts up to the end of its whole image row, even if its last pixel lies
// earlier.
std::size_t RowReconstruction::pixels_end() const {
    const std::size_t y = pass_->y0 + std::size_t{row_} * pass_->dy;
    return direct_ ? (std::size_t{row_} + 1) * layout_.row_bytes(pass_->width)
                   : (y + 1) * layout_.width * sizeof(kiv::vec4u8);
}

// Expects that a row is left and wholly inflated, which advance checks first.
bool RowReconstruction::reconstruct_row(std::string& error) {
    const std::size_t row_bytes = layout_.row_bytes(pass_->width);
    const std::uint8_t* in = filtered_ + consumed_;
    // Odd and even rows alternate between the halves of scratch_, so the row above survives for
    // the filters. In direct mode it is already in the image; when the filtered rows lie there
    // too, output starts row_ + 1 bytes before the samples being read, and the two ranges can
    // overlap.
    std::uint8_t* out = direct_ ? reinterpret_cast<std::uint8_t*>(image_.pixels.data()) + row_ * row_bytes
                                : scratch_.data() + (row_ % 2) * zero_row_.size();
    if (!unfilter_row(in[0], in + 1, out, prior_, row_bytes, layout_.filter_stride())) {
        error = "unknown row filter " + std::to_string(in[0]);
        return false;
    }
    if (!direct_) {
        const std::size_t y = pass_->y0 + std::size_t{row_} * pass_->dy;
        convert_row(layout_, colours_, out, pass_->width, image_.pixels.data() + y * layout_.width + pass_->x0,
                    pass_->dx);
    }
    prior_ = out;
    consumed_ += 1 + row_bytes;
    if (++row_ == pass_->height) {
        row_ = 0;
        // Each pass is filtered as an image of its own, so its first row sees zeros above it.
        prior_ = zero_row_.data();
        do ++pass_;
        while (pass_ != passes_.end() && pass_->empty());
    }
    return true;
}

// Picks up where the last call stopped. True can also mean that it ran out of input, so the caller
// has to ask done() as well.
bool RowReconstruction::advance(std::size_t inflated, bool finished, std::string& error) {
    // Image bytes below this may be written: those the inflater reads back
    // are its last ones, and rows outside the image are no concern of it.
    std::size_t writable = std::numeric_limits<std::size_t>::max();
    // With 100000 bytes inflated and the rows at offset 1000, image bytes below 1000 + 100000 -
    // 32768 = 68232 may be written. Up to 32768 bytes nothing may, which also keeps the
    // subtraction from wrapping.
    if (in_image_ && !finished)
        writable = inflated > inflater_history ? filtered_offset_ + inflated - inflater_history : 0;
    while (!done()) {
        const std::size_t row_end = consumed_ + 1 + layout_.row_bytes(pass_->width);
        // The first test holds even once finished, so short data stops the loop before an
        // incomplete row is read.
        if (row_end > inflated || pixels_end() > writable) return true;
        if (!reconstruct_row(error)) return false;
    }
    return true;
}

}  // namespace artifact_scan::png
