// SPDX-License-Identifier: MIT
// Reading a PNG file's chunks one after the other, lengths and CRCs checked.

#include "png/png_chunks.h"

#include <cstring>

#include "png/png_codec.h"

namespace artifact_scan::png {

namespace {

// Each byte is widened before its shift, since a plain byte would become a signed int and 0x80 <<
// 24 would not fit it. Bytes 00 00 01 02 give 258.
std::uint32_t big_endian(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr std::uint32_t max_chunk_length = 0x7fffffff;
constexpr std::size_t crc_bytes = 4;

}  // namespace

bool MemorySource::read(std::uint8_t* destination, std::size_t size) {
    // Refusing here keeps offset_ within the data, so the subtraction in remaining() cannot wrap.
    if (size > remaining()) return false;
    std::memcpy(destination, data_.data() + offset_, size);
    offset_ += size;
    return true;
}

bool FileSource::read(std::uint8_t* destination, std::size_t size) {
    // left_ drops only after a full read. A short one may have moved the file position already, so
    // reading cannot simply resume after false.
    if (size > left_ || std::fread(destination, 1, size, file_) != size) return false;
    left_ -= size;
    return true;
}

bool ChunkHeader::is(const char* name) const { return std::memcmp(type, name, 4) == 0; }

bool ChunkReader::next(ChunkHeader& header, std::string& error) {
    std::uint8_t bytes[8];
    if (!source_.read(bytes, sizeof bytes)) {
        error = "unexpected end of data";
        return false;
    }
    header.length = big_endian(bytes);
    std::memcpy(header.type, bytes + 4, 4);
    header.type[4] = '\0';
    // Checked before the messages below, which quote the type as text.
    if (!is_letter(header.type[0]) || !is_letter(header.type[1]) || !is_letter(header.type[2]) ||
        !is_letter(header.type[3])) {
        error = "invalid chunk type";
        return false;
    }
    if (header.length > max_chunk_length) {
        error = std::string("the ") + header.type + " chunk's length is beyond what PNG allows";
        return false;
    }
    // The stored CRC must fit too: a length of 10 needs 14 bytes left, and 13 are refused.
    if (std::size_t{header.length} + crc_bytes > source_.remaining()) {
        error = std::string("the ") + header.type + " chunk claims " + std::to_string(header.length) +
                " bytes, but the file has only " + std::to_string(source_.remaining()) + " left";
        return false;
    }
    // Set only once every check has passed. The data must then be read or skipped exactly once
    // before the next call, or its bytes would be taken for a header.
    current_ = header;
    return true;
}

ChunkData ChunkReader::check_crc(std::uint32_t crc) {
    std::uint8_t stored[crc_bytes];
    if (!source_.read(stored, sizeof stored)) return ChunkData::truncated;
    return big_endian(stored) == crc ? ChunkData::intact : ChunkData::bad_crc;
}

ChunkData ChunkReader::read_data(std::uint8_t* destination) {
    if (!source_.read(destination, current_.length)) return ChunkData::truncated;
    // The CRC covers the type and the data but not the length, so it starts with the four letters.
    std::uint32_t crc = chunk_crc(0, reinterpret_cast<const std::uint8_t*>(current_.type), 4);
    crc = chunk_crc(crc, destination, current_.length);
    return check_crc(crc);
}

// Parts reach `consume` before the CRC is known, so the caller must be able to discard them if the
// result is not intact. 300000 bytes arrive as 131072, 131072 and 37856; an empty chunk calls
// `consume` not at all.
ChunkData ChunkReader::read_data_in_parts(const std::function<void(const std::uint8_t*, std::size_t)>& consume) {
    std::uint32_t crc = chunk_crc(0, reinterpret_cast<const std::uint8_t*>(current_.type), 4);
    if (!part_) part_ = std::make_unique_for_overwrite<std::uint8_t[]>(part_bytes);
    std::uint8_t* const part = part_.get();
    for (std::size_t left = current_.length; left > 0;) {
        const std::size_t size = left < part_bytes ? left : part_bytes;
        if (!source_.read(part, size)) return ChunkData::truncated;
        crc = chunk_crc(crc, part, size);
        consume(part, size);
        left -= size;
    }
    return check_crc(crc);
}

ChunkData ChunkReader::skip_data() {
    return read_data_in_parts([](const std::uint8_t*, std::size_t) {});
}

}  // namespace artifact_scan::png
