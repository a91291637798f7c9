// SPDX-License-Identifier: MIT
// SHA-256 on 64-byte blocks, written for clarity: a fingerprint is taken once a run, so
// a few milliseconds a frame at most matter less than code that is easy to check.

#include "common/sha256.h"

#include <algorithm>
#include <cstring>

namespace artifact_scan {

namespace {

// One constant per round, picked by the round's index in compress, so the order matters as much as
// the values.
constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `bits` must lie in 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotate_right(std::uint32_t value, unsigned bits) {
    return (value >> bits) | (value << (32 - bits));
}

// Words are big-endian whatever the machine, so they are assembled byte by byte.
std::uint32_t big_endian_word(const std::uint8_t* bytes) {
    // Each byte is widened before its shift; left as a promoted signed int, a byte of 0x80 or more
    // would reach the sign bit at << 24. Bytes 61 62 63 80 (hex) give 0x61626380.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Folds exactly 64 bytes at `block` into state_. Each block starts from the state the last one
// left, so blocks must come in message order.
void Sha256::compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> schedule;
    for (std::size_t index = 0; index < 16; ++index) schedule[index] = big_endian_word(block + 4 * index);
    // Filled upwards, because each word needs earlier ones: word 16 is made from words 0, 1, 9 and
    // 14. Sums wrap modulo 2^32, as the algorithm requires.
    for (std::size_t index = 16; index < 64; ++index) {
        const std::uint32_t before = schedule[index - 15];
        const std::uint32_t recent = schedule[index - 2];
        const std::uint32_t sigma0 = rotate_right(before, 7) ^ rotate_right(before, 18) ^ (before >> 3);
        const std::uint32_t sigma1 = rotate_right(recent, 17) ^ rotate_right(recent, 19) ^ (recent >> 10);
        schedule[index] = schedule[index - 16] + sigma0 + schedule[index - 7] + sigma1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (std::size_t index = 0; index < 64; ++index) {
        const std::uint32_t sum1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t first = h + sum1 + choose + round_constants[index] + schedule[index];
        const std::uint32_t sum0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t second = sum0 + majority;
        // Moved from h down, so each variable is read before it is overwritten; e must take the
        // old d before d becomes c.
        h = g;
        g = f;
        f = e;
        e = d + first;
        d = c;
        c = b;
        b = a;
        a = first + second;
    }
    const std::uint32_t worked[] = {a, b, c, d, e, f, g, h};
    for (std::size_t index = 0; index < 8; ++index) state_[index] += worked[index];
}

// Input may be split anywhere without changing the digest. Between calls block_ holds block_used_
// bytes, always fewer than 64. After 100 bytes, 36 are held; 30 more fill the block with 28,
// compress it and leave 2.
void Sha256::update(const void* bytes, std::size_t size) {
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    message_bytes_ += size;
    if (block_used_ > 0) {
        const std::size_t taken = std::min(size, block_.size() - block_used_);
        std::memcpy(block_.data() + block_used_, next, taken);
        block_used_ += taken;
        next += taken;
        size -= taken;
        // All input is used up and the block is still partial; going on would set block_used_ to 0
        // and lose the held bytes.
        if (block_used_ < block_.size()) return;
        compress(block_.data());
        block_used_ = 0;
    }
    // Whole blocks straight from the caller's memory, without a copy.
    for (; size >= block_.size(); next += block_.size(), size -= block_.size()) compress(next);
    if (size > 0) std::memcpy(block_.data(), next, size);
    block_used_ = size;
}

// Pads through update, which also advances message_bytes_, so the bit count is taken first. The
// state is not reset: the object is spent afterwards, and a second call would hash the padding
// too.
Sha256::Digest Sha256::digest() {
    // The padding: a one bit, zeros up to 8 bytes short of a block's end,
    // and the message's length in bits, big-endian.
    const std::uint64_t message_bits = message_bytes_ * 8;
    const std::uint8_t one_bit = 0x80;
    update(&one_bit, 1);
    const std::uint8_t zeros[64] = {};
    const std::size_t used = block_used_;
    // A 3-byte message has 4 bytes used and gets 52 zeros. A 60-byte one has 61 used, no room for
    // the length, and gets 59, running into another block. The most needed is 63, at 57 used.
    update(zeros, used <= 56 ? 56 - used : 64 + 56 - used);
    std::uint8_t length[8];
    for (std::size_t index = 0; index < 8; ++index)
        length[index] = static_cast<std::uint8_t>(message_bits >> (56 - 8 * index));
    // These 8 bytes complete the block, so the last compress has run before state_ is read.
    update(length, sizeof length);
    Digest digest;
    for (std::size_t index = 0; index < 8; ++index)
        for (std::size_t byte = 0; byte < 4; ++byte)
            digest[4 * index + byte] = static_cast<std::uint8_t>(state_[index] >> (24 - 8 * byte));
    return digest;
}

// High half of each byte first, leading zeros kept, so the text is always 64 characters.
std::string hex_digest(const Sha256::Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

std::string sha256_hex(const void* bytes, std::size_t size) {
    Sha256 hash;
    hash.update(bytes, size);
    return hex_digest(hash.digest());
}

// Takes only the lower-case form hex_digest writes, so accepted texts can be compared with its
// results character by character.
bool is_sha256_hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace artifact_scan
