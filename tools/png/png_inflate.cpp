// SPDX-License-Identifier: MIT
// Inflating the image data's zlib stream as its chunks arrive.

#include "png/png_inflate.h"

#include <isa-l/igzip_lib.h>

namespace artifact_scan::png {

ZlibStream::ZlibStream(std::uint8_t* out, std::size_t size) : inflater_(std::make_unique<inflate_state>()) {
    isal_inflate_init(inflater_.get());
    inflater_->crc_flag = ISAL_ZLIB;  // the zlib header is read and the trailing checksum checked
    inflater_->next_out = out;
    inflater_->avail_out = static_cast<std::uint32_t>(size);
}

ZlibStream::~ZlibStream() = default;

std::size_t ZlibStream::produced() const { return inflater_->total_out; }

ZlibStream::State ZlibStream::feed(const std::uint8_t* data, std::size_t size) {
    if (state_ != State::inflating) return state_;
    if (header_seen_ < 2) {
        for (std::size_t at = 0; at < size && header_seen_ < 2; ++at) header_[header_seen_++] = data[at];
        // Deflate with a window of at most 32 KiB (CINFO 7), no preset
        // dictionary (FDICT), and the header's own check.
        const unsigned method = header_[0] & 0x0fu;
        const unsigned window = header_[0] >> 4;
        const bool preset_dictionary = (header_[1] & 0x20u) != 0;
        if (header_seen_ == 2 &&
            (method != 8 || window > 7 || preset_dictionary || (header_[0] * 256u + header_[1]) % 31 != 0))
            return state_ = State::corrupt;
    }
    inflater_->next_in = const_cast<std::uint8_t*>(data);
    inflater_->avail_in = static_cast<std::uint32_t>(size);
    const int result = isal_inflate(inflater_.get());
    // With the buffer full, the inflater keeps what it decodes beyond it in
    // its own buffer: any such byte is image data the rows have no room for.
    const bool beyond_the_rows =
        inflater_->avail_out == 0 && inflater_->tmp_out_valid > inflater_->tmp_out_processed;
    if (result < 0 || result == ISAL_NEED_DICT)
        state_ = State::corrupt;
    else if (beyond_the_rows || result == ISAL_OUT_OVERFLOW)
        state_ = State::too_much_data;
    else if (inflater_->block_state == ISAL_BLOCK_FINISH)
        state_ = State::finished;
    return state_;
}

}  // namespace artifact_scan::png
