// SPDX-License-Identifier: MIT
// What the PNG reader takes from a compression library: inflating the image data into a
// buffer of fixed size, and the chunks' CRC-32. One file per library holds it
// (png_codec_isal.cpp, png_codec_zlib.cpp); the build links one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace artifact_scan::png {

// A zlib stream's deflate data, its two header bytes and its checksum,
// inflated into `size` bytes at `out`. Both libraries must come to the same
// decision on the same bytes, however the stream is cut into calls: the
// reader's accept or refuse must not depend on the platform.
class Inflater {
public:
    Inflater(std::uint8_t* out, std::size_t size);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    enum class Result {
        more,           // every byte given was taken; the stream goes on
        finished,       // the stream ended, its checksum right; any bytes after it are left
        corrupt,        // not deflate data, a preset dictionary, or a wrong checksum
        beyond_output,  // the stream holds more data than the buffer has room for
    };
    // Inflates the next `size` bytes of the stream. Throws std::bad_alloc
    // when the library cannot get the memory it works in.
    Result inflate(const std::uint8_t* data, std::size_t size);
    // Bytes written into the buffer so far.
    std::size_t produced() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The CRC-32 PNG chunks carry (that of zlib and gzip), continued from `crc`
// over `size` more bytes; 0 starts it.
std::uint32_t chunk_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace artifact_scan::png
