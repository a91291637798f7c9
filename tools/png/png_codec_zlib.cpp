// SPDX-License-Identifier: MIT
// The PNG reader's inflating and CRCs through zlib, for the builds that have no ISA-L (the
// Windows one).

#include "png/png_codec.h"

#include <zlib.h>

#include <new>

namespace artifact_scan::png {

// zlib stops when the buffer is full without saying whether the stream
// holds more: the end of its last block and its checksum take no room. So
// the full buffer is followed by a spare byte; a byte inflated into it is
// data beyond the buffer, which ISA-L's route finds the same way in its own
// overflow buffer.
struct Inflater::State {
    z_stream zlib{};
    std::uint8_t spare = 0;
    bool on_spare = false;
};

Inflater::Inflater(std::uint8_t* out, std::size_t size) : state_(std::make_unique<State>()) {
    z_stream& zlib = state_->zlib;
    // A window of 32 KiB, the largest the header may ask for, read from a zlib header.
    if (inflateInit2(&zlib, 15) != Z_OK) throw std::bad_alloc();
    zlib.next_out = out;
    zlib.avail_out = static_cast<uInt>(size);
}

Inflater::~Inflater() { inflateEnd(&state_->zlib); }

std::size_t Inflater::produced() const {
    const bool spare_written = state_->on_spare && state_->zlib.avail_out == 0;
    return state_->zlib.total_out - (spare_written ? 1 : 0);
}

Inflater::Result Inflater::inflate(const std::uint8_t* data, std::size_t size) {
    State& state = *state_;
    z_stream& zlib = state.zlib;
    zlib.next_in = const_cast<Bytef*>(data);
    zlib.avail_in = static_cast<uInt>(size);
    for (;;) {
        if (zlib.avail_out == 0 && !state.on_spare) {
            zlib.next_out = &state.spare;
            zlib.avail_out = 1;
            state.on_spare = true;
        }
        const int result = ::inflate(&zlib, Z_NO_FLUSH);
        if (state.on_spare && zlib.avail_out == 0) return Result::beyond_output;
        switch (result) {
            case Z_STREAM_END: return Result::finished;
            case Z_MEM_ERROR: throw std::bad_alloc();
            case Z_OK:
            case Z_BUF_ERROR: break;
            default: return Result::corrupt;  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        }
        // The buffer just filled up: once more into the spare byte, even with
        // no input left, as the rest of a match or a code already read needs
        // none. Otherwise zlib returned because it took every byte given.
        if (zlib.avail_out == 0 && !state.on_spare) continue;
        return Result::more;
    }
}

std::uint32_t chunk_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

}  // namespace artifact_scan::png
