// SPDX-License-Identifier: MIT
// The PNG reader's inflating and CRCs through ISA-L, where Debian has it: its inflater is
// the fastest we know of for one stream.

#include "png/png_codec.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace artifact_scan::png {

struct Inflater::State {
    inflate_state isal;
};

Inflater::Inflater(std::uint8_t* out, std::size_t size) : state_(std::make_unique<State>()) {
    inflate_state& isal = state_->isal;
    isal_inflate_init(&isal);
    isal.crc_flag = ISAL_ZLIB;  // the zlib header is read and the trailing checksum checked
    isal.next_out = out;
    isal.avail_out = static_cast<std::uint32_t>(size);
}

Inflater::~Inflater() = default;

std::size_t Inflater::produced() const { return state_->isal.total_out; }

Inflater::Result Inflater::inflate(const std::uint8_t* data, std::size_t size) {
    inflate_state& isal = state_->isal;
    isal.next_in = const_cast<std::uint8_t*>(data);
    isal.avail_in = static_cast<std::uint32_t>(size);
    const int result = isal_inflate(&isal);
    // With the buffer full, the inflater keeps what it decodes beyond it in
    // its own buffer: any such byte is data the buffer has no room for.
    const bool beyond_the_buffer = isal.avail_out == 0 && isal.tmp_out_valid > isal.tmp_out_processed;
    if (result < 0 || result == ISAL_NEED_DICT) return Result::corrupt;
    if (beyond_the_buffer || result == ISAL_OUT_OVERFLOW) return Result::beyond_output;
    if (isal.block_state == ISAL_BLOCK_FINISH) return Result::finished;
    return Result::more;
}

std::uint32_t chunk_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    return crc32_gzip_refl(crc, data, size);
}

}  // namespace artifact_scan::png
