// SPDX-License-Identifier: MIT
// The check of a read-back against the clean frame's rows: exact on frames of every shape the
// rows can take (flat, short runs, noise, one row, one column, the stress scene), wherever the
// wrong pixels are, and never fooled by a frame that differs from the clean one in as many
// pixels as the faults but not in the same ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/clean_rows.h"
#include "check/fault_injection.h"
#include "check/frame_check.h"
#include "kiv/software_backend.h"
#include "kiv/texture.h"
#include "scene/stress_scene.h"

namespace tool_test {
namespace {

using artifact_scan::RgbaImage;
using kiv::vec4u8;

vec4u8 rgb(unsigned red, unsigned green, unsigned blue) {
    return {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(blue), 255};
}

RgbaImage made(unsigned width, unsigned height, const std::function<vec4u8(unsigned, unsigned)>& pixel) {
    RgbaImage image{width, height, {}};
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) image.pixels.push_back(pixel(x, y));
    return image;
}

RgbaImage stress_scene(unsigned width, unsigned height) {
    auto renderer = kiv::make_software_renderer(width, height);
    artifact_scan::make_stress_scene(renderer->backend(), width, height)->draw();
    kiv::Texture texture;
    texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get());
    return RgbaImage{width, height, {texture.pixels().begin(), texture.pixels().end()}};
}

struct Frame {
    const char* what;
    RgbaImage clean;
};

// Each shape the row description takes: filled spans, stored pixels, rows
// equal to the one above, rows that change everywhere, and the edges of a
// frame one pixel high or wide.
std::vector<Frame> frames() {
    return {
        {"flat", made(16, 16, [](unsigned, unsigned) { return rgb(7, 8, 9); })},
        {"one row", made(37, 1, [](unsigned x, unsigned) { return rgb(x * 5, 255 - x, x % 3); })},
        {"one column", made(1, 29, [](unsigned, unsigned y) { return rgb(y, y / 4, 40); })},
        {"one pixel", made(1, 1, [](unsigned, unsigned) { return rgb(1, 2, 3); })},
        {"runs of 1 to 9 pixels, shifting every third row",
         made(45, 12, [](unsigned x, unsigned y) { return rgb(((x + y / 3) / (1 + (x + y / 3) % 9)) * 11, 30, 60); })},
        {"noise", made(31, 9, [](unsigned x, unsigned y) { return rgb((x * 131 + y * 71) % 251, (x * y * 13) % 256, x ^ y); })},
        {"vertical bands, odd width", made(33, 7, [](unsigned x, unsigned) { return rgb(x / 11 * 90, 10, 10); })},
        {"the stress scene, 97x61", stress_scene(97, 61)},
        {"the stress scene, 320x180", stress_scene(320, 180)},
    };
}

// Where wrong pixels go, as flat indices, for a frame of `width` x `height`.
struct Spoil {
    const char* what;
    std::function<std::vector<std::uint32_t>(unsigned, unsigned)> indices;
};

const Spoil spoils[] = {
    {"none", [](unsigned, unsigned) { return std::vector<std::uint32_t>{}; }},
    {"the first pixel", [](unsigned, unsigned) { return std::vector<std::uint32_t>{0}; }},
    {"the last pixel", [](unsigned w, unsigned h) { return std::vector<std::uint32_t>{w * h - 1}; }},
    {"the middle pixel", [](unsigned w, unsigned h) { return std::vector<std::uint32_t>{w * h / 2}; }},
    {"both sides of the first row's end",
     [](unsigned w, unsigned h) {
         return h > 1 ? std::vector<std::uint32_t>{w - 1, w} : std::vector<std::uint32_t>{w - 1};
     }},
    {"the whole last row",
     [](unsigned w, unsigned h) {
         std::vector<std::uint32_t> row;
         for (unsigned x = 0; x < w; ++x) row.push_back((h - 1) * w + x);
         return row;
     }},
    {"every pixel",
     [](unsigned w, unsigned h) {
         std::vector<std::uint32_t> all;
         for (std::uint32_t index = 0; index < w * h; ++index) all.push_back(index);
         return all;
     }},
};

TEST(CleanRows, CountsEveryPixelThatDiffersFromTheCleanFrameAndFindsTheFirst) {
    for (const Frame& frame : frames()) {
        const artifact_scan::CleanRows rows(frame.clean);
        for (const Spoil& spoil : spoils) {
            SCOPED_TRACE(std::string(frame.what) + ", " + spoil.what);
            const std::vector<std::uint32_t> wrong = spoil.indices(frame.clean.width, frame.clean.height);
            std::vector<vec4u8> delivered = frame.clean.pixels;
            for (const std::uint32_t index : wrong) delivered[index] = artifact_scan::fault_colour(delivered[index]);
            const artifact_scan::CleanDifferences found = rows.differences(delivered.data());
            EXPECT_EQ(found.count, wrong.size());
            EXPECT_EQ(found.first, wrong.empty() ? -1 : static_cast<std::int64_t>(wrong.front()));
        }
    }
}

TEST(CleanRows, AFrameIsAsExpectedOnlyWhenItsFaultsAreWhereAndWhatTheyShouldBe) {
    for (const Frame& frame : frames()) {
        const unsigned pixels = frame.clean.width * frame.clean.height;
        if (pixels < 6) continue;  // the cases below need 0, 1, the middle and the last apart
        const std::uint32_t fault = 1;  // odd: a fast scan does not see it
        const std::uint32_t other = pixels / 2 + 1;
        const std::uint32_t last = pixels - 1;
        artifact_scan::ExpectedFrame expected(frame.clean);
        expected.set_faults({fault, last});
        const std::vector<vec4u8>& clean = frame.clean.pixels;
        const bool last_visible_fast = last % 2 == 0;

        struct Case {
            const char* what;
            std::function<void(std::vector<vec4u8>&)> spoil;
            std::uint64_t gpu_error_pixels;
            std::int64_t gpu_error_first;
            std::int32_t scan_count;  // full stride
        };
        const Case cases[] = {
            {"as injected", [](auto&) {}, 0, -1, 2},
            // As many pixels differ from the clean frame as there are faults,
            // but one fault is missing and another pixel is wrong instead.
            {"a fault missing and a wrong pixel elsewhere",
             [&](auto& p) {
                 p[fault] = clean[fault];
                 p[other] = artifact_scan::fault_colour(clean[other]);
             },
             2, fault, 2},
            // Red flipped by half: neither the clean colour nor the fault's.
            {"a fault in another colour", [&](auto& p) { p[last].x ^= 0x0f; }, 1, last, 2},
            {"a wrong first pixel besides the faults", [&](auto& p) { p[0] = artifact_scan::fault_colour(clean[0]); }, 1, 0,
             3},
            {"no fault drawn", [&](auto& p) { p = clean; }, 2, fault, 0},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(frame.what) + ", " + test.what);
            std::vector<vec4u8> delivered(expected.pixels().begin(), expected.pixels().end());
            test.spoil(delivered);
            for (const bool fast : {false, true}) {
                SCOPED_TRACE(fast ? "fast scan" : "full scan");
                const artifact_scan::ReadBackCheck check =
                    artifact_scan::check_read_back(delivered, expected, nullptr, fast);
                EXPECT_EQ(check.gpu_error_pixels, test.gpu_error_pixels);
                EXPECT_EQ(check.gpu_error_first, test.gpu_error_first);
                // What a correct scanner counts: the delivered frame against
                // the clean one, by its stride.
                std::int32_t scan = 0;
                for (std::size_t index = 0; index < delivered.size(); index += fast ? 2 : 1)
                    scan += delivered[index] != clean[index] ? 1 : 0;
                EXPECT_EQ(check.scan.count, scan);
                if (!fast) {
                    EXPECT_EQ(check.scan.count, test.scan_count);
                } else if (test.gpu_error_pixels == 0) {
                    EXPECT_EQ(check.scan.count, last_visible_fast ? 1 : 0);
                }
            }
        }
    }
}

TEST(CleanRows, AFaultNamedTwiceLeavesNoRoomForAWrongPixel) {
    const RgbaImage clean = made(16, 16, [](unsigned x, unsigned y) { return rgb(x * 9, y * 9, 70); });
    artifact_scan::ExpectedFrame expected(clean);
    expected.set_faults({40, 3, 40});
    EXPECT_EQ(expected.faults(), (std::vector<std::uint32_t>{3, 40}));
    std::vector<vec4u8> delivered(expected.pixels().begin(), expected.pixels().end());
    delivered[100] = artifact_scan::fault_colour(clean.pixels[100]);
    const artifact_scan::ReadBackCheck check = artifact_scan::check_read_back(delivered, expected, nullptr, false);
    EXPECT_EQ(check.gpu_error_pixels, 1u);
    EXPECT_EQ(check.gpu_error_first, 100);
    EXPECT_EQ(check.scan.count, 3);
    EXPECT_EQ(check.scan.first_index, 3);
}

}  // namespace
}  // namespace tool_test
