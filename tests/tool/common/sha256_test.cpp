// SPDX-License-Identifier: MIT
// The clean frame's hash: the published SHA-256 test messages, the lengths where the padding
// spills into a block of its own, and a message given in pieces that straddle every block edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/sha256.h"

namespace tool_test {
namespace {

using artifact_scan::hex_digest;
using artifact_scan::is_sha256_hex;
using artifact_scan::Sha256;
using artifact_scan::sha256_hex;

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

const Vector vectors[] = {
    {"the empty message", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc, one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits, the length spills into a second block",
     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits", "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a's", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // Just short of, at and past the lengths where the padding needs a block of its own.
    {"55 bytes, padding fits the block", std::string(55, 'a'),
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 bytes, padding takes a second block", std::string(56, 'a'),
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"63 bytes", std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"64 bytes, one whole block", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"65 bytes", std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    {"120 bytes, the second block's padding spills", std::string(120, 'a'),
     "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

TEST(Sha256, GivesThePublishedDigests) {
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.name);
        EXPECT_EQ(sha256_hex(vector.message.data(), vector.message.size()), vector.digest);
        EXPECT_TRUE(is_sha256_hex(vector.digest));
    }
}

TEST(Sha256, MessageInPiecesGivesTheDigestOfTheWhole) {
    // Piece sizes that make the pieces straddle the block edges in every
    // way: a byte at a time, less than a block, a block and a bit more.
    const Vector& whole = vectors[3];
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64}, std::size_t{65}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        Sha256 hash;
        for (std::size_t at = 0; at < whole.message.size(); at += piece)
            hash.update(whole.message.data() + at, std::min(piece, whole.message.size() - at));
        EXPECT_EQ(hex_digest(hash.digest()), whole.digest);
    }
}

TEST(Sha256, TellsADigestFromOtherText) {
    EXPECT_FALSE(is_sha256_hex(""));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));  // upper case is not how the tool writes them
    EXPECT_FALSE(is_sha256_hex(std::string(63, '0') + "g"));
}

}  // namespace
}  // namespace tool_test
