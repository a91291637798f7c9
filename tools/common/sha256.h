// SPDX-License-Identifier: MIT
// SHA-256, for the fingerprint of a run's clean frame: our own small implementation, as
// nothing the project may link offers one that also builds for its 32-bit Windows target.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace artifact_scan {

// The hash of a message given in pieces of any size: update() as often as
// needed, then digest() once. Copyable, so a prefix can be hashed once and
// finished several ways.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void update(const void* bytes, std::size_t size);
    // The digest of everything given; the object is spent afterwards.
    Digest digest();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t block_used_ = 0;
    std::uint64_t message_bytes_ = 0;
};

// The digest as 64 lower-case hex digits.
std::string hex_digest(const Sha256::Digest& digest);
// The hex digest of `size` bytes in one call.
std::string sha256_hex(const void* bytes, std::size_t size);
// Whether `text` looks like a hex digest: 64 lower-case hex digits.
bool is_sha256_hex(const std::string& text);

}  // namespace artifact_scan
