// The pixel pass on plain arrays, checked against a one-line-per-pixel
// reading of the rules, across block boundaries and odd lengths.

#include "pixel_compare.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace {

using kiv::vec4u8;
namespace pc = kiv::pixel_compare;

// `first` stays empty when nothing differs, so index 0 is not mistaken for "none".
struct Naive {
    std::uint32_t count = 0;
    std::optional<std::uint32_t> first;
};

Naive naive_scan(const std::vector<vec4u8>& reference, const std::vector<vec4u8>& frame, std::uint32_t length,
                 bool fast_scan) {
    Naive result;
    // A fast scan steps by two and so compares even indices only. Both vectors must hold at least
    // `length` pixels.
    for (std::uint32_t i = 0; i < length; i += fast_scan ? 2 : 1)
        if (reference[i] != frame[i]) {
            ++result.count;
            if (!result.first) result.first = i;
        }
    return result;
}

void expect_all_passes_agree(const std::vector<vec4u8>& reference, const std::vector<vec4u8>& frame,
                             std::uint32_t length) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "full");
        const Naive expected = naive_scan(reference, frame, length, fast);
        const pc::CountResult counted = pc::count_differences(reference.data(), frame.data(), length, fast);
        EXPECT_EQ(counted.count, expected.count);
        // With no difference there is no index to expect, so `first_index` is checked only when
        // the count is above zero.
        if (expected.first) {
            EXPECT_EQ(counted.first_index, *expected.first);
        }
        EXPECT_EQ(pc::find_first_difference(reference.data(), frame.data(), length, fast), expected.first);
        // The flag is never raised, so the stoppable pass must go through the whole length and
        // agree with the plain one.
        const std::atomic<bool> never{false};
        EXPECT_EQ(pc::find_first_difference_unless_stopped(reference.data(), frame.data(), length, fast, never),
                  expected.first);
    }
}

std::vector<std::uint32_t> every_index_below(std::uint32_t length) {
    std::vector<std::uint32_t> indices(length);
    std::iota(indices.begin(), indices.end(), 0u);
    return indices;
}

TEST(PixelCompare, ChosenDifferencesAroundBlockEdges) {
    struct Case {
        const char* what;
        std::uint32_t length;
        std::vector<std::uint32_t> differences;
    };
    // Each case runs in both modes. Differences at 1023 and 1024 give a full scan 2 with the first
    // at 1023, and a fast scan 1 at 1024. The odd-only case gives 3 and 0.
    const Case cases[] = {
        {"identical", 3000, {}},
        {"empty", 0, {}},
        {"only index 1", 10, {1}},
        {"only index 13", 20, {13}},
        {"40, 7 and 90", 100, {40, 7, 90}},
        {"last pixel of a block and first of the next", 4096, {1023, 1024}},
        {"odd last pixel of an odd length", 2049, {2048}},
        {"odd pixels only", 2050, {1, 1025, 2049}},
        {"every pixel", 2500, every_index_below(2500)},
        {"beyond the length is not compared", 1000, {1000, 1500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At least 1600 pixels are allocated, so the last case can change indices 1000 and 1500
        // beyond its length of 1000 and still stay inside the vector.
        std::vector<vec4u8> reference(std::max<std::uint32_t>(c.length, 1600), vec4u8{1, 2, 3, 4});
        std::vector<vec4u8> frame = reference;
        // Flipping the top bit turns z from 3 into 131. An index listed twice would be flipped
        // back.
        for (const std::uint32_t index : c.differences) frame[index].z ^= 0x80;
        expect_all_passes_agree(reference, frame, c.length);
    }
}

TEST(PixelCompare, RandomSparseDifferencesAgreeWithTheNaiveScan) {
    // The fixed seed and plain remainders, with no distribution object, give the same rounds with
    // every standard library.
    std::mt19937 random(20261222);
    for (int round = 0; round < 40; ++round) {
        const std::uint32_t length = random() % 9000;
        // The extra pixel keeps the vectors from being empty when the length is 0. It is never
        // changed.
        std::vector<vec4u8> reference(length + 1);
        for (auto& pixel : reference) pixel = {std::uint8_t(random()), std::uint8_t(random()), 7, 255};
        std::vector<vec4u8> frame = reference;
        const int differences = static_cast<int>(random() % 6);
        // The length check also keeps `random() % length` from dividing by zero.
        for (int d = 0; d < differences && length > 0; ++d) {
            // The same pixel and channel may come up twice and cancel out. That does no harm, as
            // the expected result is computed from the finished frame.
            vec4u8& pixel = frame[random() % length];
            // Any one channel is enough to differ.
            switch (random() % 4) {
                // Flipping the lowest bit changes the channel by just 1, the smallest difference
                // there can be.
                case 0: pixel.x ^= 1; break;
                case 1: pixel.y ^= 1; break;
                case 2: pixel.z ^= 1; break;
                default: pixel.w ^= 1; break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expect_all_passes_agree(reference, frame, length);
    }
}

TEST(PixelCompare, ARaisedStopEndsThePassAsIfNothingDiffered) {
    const std::vector<vec4u8> reference(64, vec4u8{9, 9, 9, 9});
    std::vector<vec4u8> frame = reference;
    // An unstopped pass would return 10 here, so an empty result shows that the flag took effect.
    // A caller can't tell a stopped pass from an equal frame by the result alone.
    frame[10].x = 0;
    const std::atomic<bool> stop{true};
    EXPECT_EQ(pc::find_first_difference_unless_stopped(reference.data(), frame.data(), 64, false, stop),
              std::nullopt);
}

TEST(PixelCompare, ScanLengthAndPosition) {
    // The smaller of the two products counts: 4 × 2 = 8 against 2 × 2 = 4 gives 4, in either
    // order, and a zero side gives 0.
    EXPECT_EQ(pc::scan_length(4, 2, 2, 2), 4u);
    EXPECT_EQ(pc::scan_length(2, 2, 4, 2), 4u);
    EXPECT_EQ(pc::scan_length(0, 7, 4, 2), 0u);

    struct Case {
        std::uint32_t index, width;
        std::int32_t x, y;
    };
    // Index 13 in rows of 10 is x = 13 % 10 = 3, y = 13 / 10 = 1. A width of 0 has no rows to
    // divide by and gives -1, -1.
    const Case cases[] = {{13, 10, 3, 1}, {0, 10, 0, 0}, {9, 10, 9, 0}, {10, 10, 0, 1}, {5, 1, 0, 5}, {5, 0, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " in rows of " + std::to_string(c.width));
        const pc::Position position = pc::pixel_position(c.index, c.width);
        EXPECT_EQ(position.x, c.x);
        EXPECT_EQ(position.y, c.y);
    }
}

}  // namespace
