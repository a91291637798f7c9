// SPDX-License-Identifier: MIT
// The check of one read-back against the frame the scene should give: which
// pixels the GPU got wrong, and what a correct scanner must report for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "check/fault_injection.h"
#include "check/frame_check.h"

namespace tool_test {
namespace {

using artifact_scan::ExpectedFrame;
using kiv::vec4u8;

// A 4 x 2 frame whose pixels all differ, so a pixel moved is a pixel wrong.
artifact_scan::RgbaImage clean_frame() {
    artifact_scan::RgbaImage image{4, 2, {}};
    for (std::uint8_t i = 0; i < 8; ++i) image.pixels.push_back({static_cast<std::uint8_t>(10 * i), i, 200, 255});
    return image;
}

vec4u8 faulted(const std::vector<vec4u8>& pixels, std::size_t index) {
    return artifact_scan::fault_colour(pixels[index]);
}

TEST(FrameCheck, TellsWhatTheGpuDrewWrongAndWhatTheScanMustReport) {
    const artifact_scan::RgbaImage clean = clean_frame();
    const std::vector<vec4u8>& c = clean.pixels;
    ExpectedFrame expected(clean);
    // One fault at an odd index, one at an even one: a fast scan sees only the even one.
    expected.set_faults({1, 4});
    const std::vector<vec4u8> as_expected(expected.pixels().begin(), expected.pixels().end());

    struct Case {
        const char* what;
        std::function<void(std::vector<vec4u8>&)> spoil;  // from the expected frame to the delivered one
        std::optional<std::vector<vec4u8>> reference;     // the scanner's, when it is not the clean frame
        bool fast_scan;
        std::uint64_t gpu_error_pixels;
        std::int64_t gpu_error_first;
        std::int32_t scan_count;
        std::int64_t scan_first;
    };
    std::vector<vec4u8> wrong_reference = c;
    wrong_reference[2] = {1, 2, 3, 4};
    const Case cases[] = {
        {"as expected", [](auto&) {}, {}, false, 0, -1, 2, 1},
        {"as expected, fast scan", [](auto&) {}, {}, true, 0, -1, 1, 4},
        {"a wrong pixel", [](auto& p) { p[6] = {0, 0, 0, 0}; }, {}, false, 1, 6, 3, 1},
        {"an injected fault not drawn", [&](auto& p) { p[4] = c[4]; }, {}, false, 1, 4, 1, 1},
        {"an injected fault not drawn, fast scan", [&](auto& p) { p[4] = c[4]; }, {}, true, 1, 4, 0, -1},
        {"a fault drawn in the wrong place", [&](auto& p) { p[4] = c[4]; p[5] = faulted(c, 5); }, {}, false, 2, 4, 2, 1},
        {"a fault drawn in the wrong colour", [](auto& p) { p[1] = {9, 9, 9, 9}; }, {}, false, 1, 1, 2, 1},
        {"the clean frame, no fault drawn", [&](auto& p) { p = c; }, {}, false, 2, 1, 0, -1},
        {"a pixel short", [](auto& p) { p.pop_back(); }, {}, false, 1, 7, 2, 1},
        {"a pixel too many", [](auto& p) { p.push_back({}); }, {}, false, 1, 8, 2, 1},
        {"a reference read back wrong", [](auto&) {}, wrong_reference, false, 0, -1, 3, 1},
        {"a reference read back wrong, fast scan", [](auto&) {}, wrong_reference, true, 0, -1, 2, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<vec4u8> delivered = as_expected;
        test.spoil(delivered);
        const artifact_scan::ReadBackCheck check = artifact_scan::check_read_back(
            delivered, expected, test.reference ? &*test.reference : nullptr, test.fast_scan);
        EXPECT_EQ(check.gpu_error_pixels, test.gpu_error_pixels);
        EXPECT_EQ(check.gpu_error_first, test.gpu_error_first);
        EXPECT_EQ(check.gpu_error(), test.gpu_error_pixels > 0);
        EXPECT_EQ(check.scan.count, test.scan_count);
        EXPECT_EQ(check.scan.first_index, test.scan_first);
    }
}

TEST(FrameCheck, TheNextFramesFaultsReplaceTheLastOnes) {
    const artifact_scan::RgbaImage clean = clean_frame();
    ExpectedFrame expected(clean);
    expected.set_faults({1, 4});
    expected.set_faults({2});
    std::vector<vec4u8> wanted = clean.pixels;
    wanted[2] = faulted(clean.pixels, 2);
    EXPECT_EQ(std::vector<vec4u8>(expected.pixels().begin(), expected.pixels().end()), wanted);
    EXPECT_EQ(expected.faults(), std::vector<std::uint32_t>{2});

    expected.set_faults({});
    EXPECT_EQ(std::vector<vec4u8>(expected.pixels().begin(), expected.pixels().end()), clean.pixels);
}

}  // namespace
}  // namespace tool_test
