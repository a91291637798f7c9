// SPDX-License-Identifier: MIT
// The PNG reader's inflater: the image data's zlib stream driven chunk by chunk into the rows'
// buffer, with a state that says why it stopped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/png_codec.h"

namespace artifact_scan::png {

// The image data's zlib stream, inflated as its chunks arrive, straight into
// a buffer of exactly the size the image's rows need: the compressed data is
// never held whole. The stream's checksum is checked at its end; whatever
// follows the end is ignored.
class ZlibStream {
public:
    ZlibStream(std::uint8_t* out, std::size_t size);
    ~ZlibStream();
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    enum class State { inflating, finished, corrupt, too_much_data };
    // Inflates the next compressed bytes; nothing once finished or failed.
    State feed(const std::uint8_t* data, std::size_t size);
    State state() const { return state_; }
    std::size_t produced() const { return inflater_.produced(); }

private:
    Inflater inflater_;
    State state_ = State::inflating;
    // The stream's two header bytes, checked here in whatever chunks they
    // arrive, so that the rule is ours, not each library's.
    std::uint8_t header_[2] = {};
    std::size_t header_seen_ = 0;
};

}  // namespace artifact_scan::png
