// SPDX-License-Identifier: MIT
// Inflating the image data's zlib stream as its chunks arrive.

#include "png/png_inflate.h"

namespace artifact_scan::png {

ZlibStream::ZlibStream(std::uint8_t* out, std::size_t size) : inflater_(out, size) {}

ZlibStream::~ZlibStream() = default;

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
    switch (inflater_.inflate(data, size)) {
        case Inflater::Result::more: break;
        case Inflater::Result::finished: state_ = State::finished; break;
        case Inflater::Result::corrupt: state_ = State::corrupt; break;
        case Inflater::Result::beyond_output: state_ = State::too_much_data; break;
    }
    return state_;
}

}  // namespace artifact_scan::png
