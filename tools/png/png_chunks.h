// SPDX-License-Identifier: MIT
// The chunks of a PNG file, read one after the other, from memory or from a file as it goes
// (so a file is never held whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

// A chunk's declared length is checked against the bytes left before
// anything is read or allocated for it: a few bytes cannot make the reader
// take gigabytes.
namespace artifact_scan::png {

// Where the bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t remaining() const = 0;
    // Copies the next `size` bytes; false when fewer are left or reading fails.
    virtual bool read(std::uint8_t* destination, std::size_t size) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t remaining() const override { return data_.size() - offset_; }
    bool read(std::uint8_t* destination, std::size_t size) override;

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

// Reads an open file of `size` bytes from its current position; the caller
// keeps the file.
class FileSource final : public ByteSource {
public:
    FileSource(std::FILE* file, std::size_t size) : file_(file), left_(size) {}
    std::size_t remaining() const override { return left_; }
    bool read(std::uint8_t* destination, std::size_t size) override;

private:
    std::FILE* file_;
    std::size_t left_;
};

struct ChunkHeader {
    std::uint32_t length = 0;
    char type[5] = {};

    bool is(const char* name) const;
    // Critical chunks (upper-case first letter) must be understood to read
    // the image; ancillary ones may be skipped.
    bool critical() const { return type[0] >= 'A' && type[0] <= 'Z'; }
};

enum class ChunkData { intact, bad_crc, truncated };

class ChunkReader {
public:
    explicit ChunkReader(ByteSource& source) : source_(source) {}

    // Reads the next chunk's length and type; false with a reason in `error`
    // when the file ends, the type is not four letters, or the length is
    // beyond what PNG allows or what the file has left.
    bool next(ChunkHeader& header, std::string& error);
    // Reads the data of the chunk just announced into `destination` (its
    // length in bytes) and checks its CRC.
    ChunkData read_data(std::uint8_t* destination);
    // Reads the data of the chunk just announced in parts that stay in the
    // cache, hands each to `consume`, and checks its CRC.
    ChunkData read_data_in_parts(const std::function<void(const std::uint8_t*, std::size_t)>& consume);
    // Reads past the data of the chunk just announced, checking its CRC.
    ChunkData skip_data();

private:
    ChunkData check_crc(std::uint32_t crc);

    ByteSource& source_;
    ChunkHeader current_;
    // For read_data_in_parts: larger than the file's buffer, so a part is
    // read straight into it instead of through that buffer, and small
    // enough to stay in the cache while it is checked and consumed.
    static constexpr std::size_t part_bytes = std::size_t{128} << 10;
    std::unique_ptr<std::uint8_t[]> part_;
};

}  // namespace artifact_scan::png
