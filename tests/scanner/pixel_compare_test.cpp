// SPDX-License-Identifier: MIT
// The pixel pass on plain arrays, checked against a one-line-per-pixel
// reading of the rules, across chunk edges and odd lengths: every compiled
// version this CPU can run, the worker's pass, and the choice among them.

#include "pixel_compare.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kiv::pixel_compare {

// Test names and failure messages show a version by its name.
void PrintTo(const PixelPassVersion& version, std::ostream* out) { *out << version.name; }

}  // namespace kiv::pixel_compare

namespace {

using kiv::vec4u8;
namespace pc = kiv::pixel_compare;

struct Naive {
    std::uint32_t count = 0;
    std::optional<std::uint32_t> first;
};

Naive naive_scan(const std::vector<vec4u8>& reference, const std::vector<vec4u8>& frame, std::uint32_t length,
                 bool fast_scan) {
    Naive result;
    for (std::uint32_t i = 0; i < length; i += fast_scan ? 2 : 1)
        if (reference[i] != frame[i]) {
            ++result.count;
            if (!result.first) result.first = i;
        }
    return result;
}

// A reference and a frame that differs from it at chosen indices; both are
// longer than the length compared, so reading past it would be noticed.
struct Images {
    std::string what;
    std::uint32_t length;
    std::vector<vec4u8> reference;
    std::vector<vec4u8> frame;
};

Images images_with(std::string what, std::uint32_t length, const std::vector<std::uint32_t>& differences,
                   std::uint32_t size = 1600) {
    Images pair{std::move(what), length, std::vector<vec4u8>(std::max(length, size), {1, 2, 3, 4}), {}};
    pair.frame = pair.reference;
    for (const std::uint32_t index : differences) pair.frame[index].z ^= 0x80;
    return pair;
}

// As above, but the arrays end where the length does, so that a pass reading
// past the last pixel (the fast stride reads pixels in pairs) reads outside
// them, which AddressSanitizer reports.
Images images_ending_at(std::string what, std::uint32_t length, const std::vector<std::uint32_t>& differences) {
    return images_with(std::move(what), length, differences, length);
}

// The counting and finding passes chunk the visited pixels, 256 to a chunk:
// indices 0 to 255 in a full scan, 0 to 511 (the even ones) in a fast scan.
std::vector<Images> chosen_images() {
    std::vector<Images> images = {
        images_with("identical", 3000, {}),
        images_with("empty", 0, {}),
        images_with("only index 1", 10, {1}),
        images_with("only index 13", 20, {13}),
        images_with("40, 7 and 90", 100, {40, 7, 90}),
        images_with("255 and 256: the last of a full chunk and the first of the next", 1000, {255, 256}),
        images_with("only 256: the first of the second full chunk", 1000, {256}),
        images_with("only 510: the last a fast chunk visits", 1000, {510}),
        images_with("511 and 512: the edge of a fast chunk, 511 odd", 1000, {511, 512}),
        images_with("the last index of a length of whole full chunks", 512, {511}),
        images_with("the one index past whole fast chunks", 513, {512}),
        images_with("odd last pixel of an odd length", 2049, {2048}),
        images_with("odd pixels only", 2050, {1, 1025, 2049}),
        images_with("beyond the length is not compared", 1000, {1000, 1500}),
        images_with("the odd neighbours of a fast chunk's first and last visits", 1100, {1, 511, 513, 1023}),
        images_ending_at("the last even index of an odd length, the arrays ending there", 1025, {1024}),
        images_ending_at("odd indices only, up to the end of an even length", 1024, {1, 511, 1023}),
        images_ending_at("a single pixel", 1, {0}),
        images_ending_at("two pixels, the odd one differing", 2, {1}),
        images_ending_at("three pixels, the last differing", 3, {2}),
    };
    Images every = images_with("every pixel", 2500, {});
    for (vec4u8& pixel : every.frame) pixel.w = 0;
    images.push_back(std::move(every));
    return images;
}

std::vector<Images> random_sparse_images() {
    std::mt19937 random(20261222);
    std::vector<Images> images;
    for (int round = 0; round < 40; ++round) {
        const std::uint32_t length = random() % 9000;
        Images pair{"random round", length, std::vector<vec4u8>(length + 1), {}};
        pair.what += " " + std::to_string(round);
        for (auto& pixel : pair.reference) pixel = {std::uint8_t(random()), std::uint8_t(random()), 7, 255};
        pair.frame = pair.reference;
        const int differences = static_cast<int>(random() % 6);
        for (int d = 0; d < differences && length > 0; ++d) {
            vec4u8& pixel = pair.frame[random() % length];
            // Any one channel is enough to differ.
            switch (random() % 4) {
                case 0: pixel.x ^= 1; break;
                case 1: pixel.y ^= 1; break;
                case 2: pixel.z ^= 1; break;
                default: pixel.w ^= 1; break;
            }
        }
        images.push_back(std::move(pair));
    }
    return images;
}

void expect_version_agrees(const pc::PixelPassVersion& version, const Images& images) {
    SCOPED_TRACE(images.what);
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "full");
        const Naive expected = naive_scan(images.reference, images.frame, images.length, fast);
        const pc::CountResult counted =
            version.count_differences(images.reference.data(), images.frame.data(), images.length, fast);
        EXPECT_EQ(counted.count, expected.count);
        if (expected.first) {
            EXPECT_EQ(counted.first_index, *expected.first);
        }
        EXPECT_EQ(version.find_first_difference(images.reference.data(), images.frame.data(), images.length, fast),
                  expected.first.value_or(pc::no_difference));
    }
}

class EveryRunnableVersion : public testing::TestWithParam<pc::PixelPassVersion> {};

TEST_P(EveryRunnableVersion, AgreesWithTheNaiveScanAroundChunkEdges) {
    for (const Images& images : chosen_images()) expect_version_agrees(GetParam(), images);
}

TEST_P(EveryRunnableVersion, AgreesWithTheNaiveScanOnRandomSparseDifferences) {
    for (const Images& images : random_sparse_images()) expect_version_agrees(GetParam(), images);
}

INSTANTIATE_TEST_SUITE_P(PixelCompare, EveryRunnableVersion,
                         testing::ValuesIn(pc::runnable_versions().begin(), pc::runnable_versions().end()),
                         [](const testing::TestParamInfo<pc::PixelPassVersion>& info) { return info.param.name; });

// The worker's pass compares blocks of worker_block_pixels between looks at
// its stop flag.
std::vector<Images> worker_block_images() {
    constexpr std::uint32_t block = pc::worker_block_pixels;
    const std::uint32_t length = 2 * block + 3;
    return {
        images_ending_at("identical over three blocks", length, {}),
        images_ending_at("the last pixel of the first block, odd", length, {block - 1}),
        images_ending_at("the first pixel of the second block", length, {block}),
        images_ending_at("the odd last pixel of the second block and the third block's last", length,
                         {2 * block - 1, 2 * block + 2}),
        images_ending_at("only the last pixel of the third block, odd", length + 1, {length}),
    };
}

TEST(PixelCompare, TheWorkersPassAgreesWithTheNaiveScan) {
    std::vector<Images> all = chosen_images();
    for (Images& images : random_sparse_images()) all.push_back(std::move(images));
    for (Images& images : worker_block_images()) all.push_back(std::move(images));
    const std::atomic<bool> never{false};
    for (const Images& images : all) {
        SCOPED_TRACE(images.what);
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "fast" : "full");
            EXPECT_EQ(pc::find_first_difference_unless_stopped(images.reference.data(), images.frame.data(),
                                                               images.length, fast, never),
                      naive_scan(images.reference, images.frame, images.length, fast).first);
        }
    }
}

TEST(PixelCompare, ARaisedStopEndsThePassAsIfNothingDiffered) {
    const std::vector<vec4u8> reference(64, vec4u8{9, 9, 9, 9});
    std::vector<vec4u8> frame = reference;
    frame[10].x = 0;
    const std::atomic<bool> stop{true};
    EXPECT_EQ(pc::find_first_difference_unless_stopped(reference.data(), frame.data(), 64, false, stop),
              std::nullopt);
}

TEST(PixelCompare, TheFastestRunnableVersionIsChosen) {
    const auto runnable = pc::runnable_versions();
    ASSERT_FALSE(runnable.empty());
    EXPECT_STREQ(runnable.front().name, "baseline");
    // The version with the widest vectors this CPU runs, as the compiler
    // runtime reads the CPU: our own CPUID and XCR0 reading made the choice.
#if defined(__i386__) || defined(__x86_64__)
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    EXPECT_EQ(runnable.size() == 2, avx2);
    EXPECT_STREQ(pc::chosen_version().name, avx2 ? "avx2" : "baseline");
#else
    EXPECT_STREQ(pc::chosen_version().name, "baseline");
#endif

    // The public passes go through the chosen version.
    const Images images = images_with("40, 7 and 90", 100, {40, 7, 90});
    const pc::CountResult counted =
        pc::count_differences(images.reference.data(), images.frame.data(), images.length, false);
    EXPECT_EQ(counted.count, 3u);
    EXPECT_EQ(counted.first_index, 7u);
    EXPECT_EQ(pc::find_first_difference(images.reference.data(), images.frame.data(), images.length, false), 7u);
    EXPECT_EQ(pc::find_first_difference(images.reference.data(), images.reference.data(), images.length, false),
              std::nullopt);
}

TEST(PixelCompare, ScanLengthAndPosition) {
    EXPECT_EQ(pc::scan_length(4, 2, 2, 2), 4u);
    EXPECT_EQ(pc::scan_length(2, 2, 4, 2), 4u);
    EXPECT_EQ(pc::scan_length(0, 7, 4, 2), 0u);

    struct Case {
        std::uint32_t index, width;
        std::int32_t x, y;
    };
    const Case cases[] = {{13, 10, 3, 1}, {0, 10, 0, 0}, {9, 10, 9, 0}, {10, 10, 0, 1}, {5, 1, 0, 5}, {5, 0, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " in rows of " + std::to_string(c.width));
        const pc::Position position = pc::pixel_position(c.index, c.width);
        EXPECT_EQ(position.x, c.x);
        EXPECT_EQ(position.y, c.y);
    }
}

}  // namespace
