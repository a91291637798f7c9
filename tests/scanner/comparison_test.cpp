// SPDX-License-Identifier: MIT
// count_artifacts and find_first_artifact against a reference taken from a
// captured frame, through the loaded module.

#include <gtest/gtest.h>

#include "kiv/texture_mgr.h"
#include "scanner_host.h"

namespace {

using kiv_test::ScannerHandle;
using kiv_test::TextureHolder;

// One comparison and its expected outcome. count and found describe the same comparison, so found
// is true exactly where count is above zero.
struct Case {
    const char* what;
    unsigned reference_width, reference_height;
    unsigned width, height;
    // Flat indices into the image's pixel array, in any order. Each must lie below width * height,
    // since the test writes through them unchecked; the empty image therefore lists none.
    std::vector<std::uint32_t> differences;
    bool fast_scan;
    int count;
    bool found;
    int x, y;  // position afterwards
};

// The position before each case comes from an earlier scan that found an
// artifact at index 2 of the reference's first row.
constexpr int before_x = 2;
constexpr int before_y = 0;

TEST(Comparison, CountsAndFindsByTheStrideAndTheShorterImage) {
    // The fast stride compares even indices only, so {40, 7, 90} loses 7 and the first hit is 40:
    // in rows of 10, x = 40 % 10 = 0 and y = 40 / 10 = 4. In the narrower image, index 6 would be
    // (2, 1) in its own rows of 4, but reads as (1, 1) in the reference's rows of 5.
    const Case cases[] = {
        {"identical images", 10, 2, 10, 2, {}, false, 0, false, before_x, before_y},
        {"identical, fast", 10, 2, 10, 2, {}, true, 0, false, before_x, before_y},
        {"only index 1, fast", 10, 2, 10, 2, {1}, true, 0, false, before_x, before_y},
        {"only index 1, full", 10, 2, 10, 2, {1}, false, 1, true, 1, 0},
        {"only index 13, full", 10, 2, 10, 2, {13}, false, 1, true, 3, 1},
        {"only index 13, fast", 10, 2, 10, 2, {13}, true, 0, false, before_x, before_y},
        {"40, 7 and 90", 10, 10, 10, 10, {40, 7, 90}, false, 3, true, 7, 0},
        {"40, 7 and 90, fast skips 7", 10, 10, 10, 10, {40, 7, 90}, true, 2, true, 0, 4},
        {"reference of 8 against an image of 4", 8, 1, 4, 1, {3}, false, 1, true, 3, 0},
        {"image of 8 against a reference of 4", 4, 1, 8, 1, {3, 4, 5, 6, 7}, false, 1, true, 3, 0},
        // Flat arrays: the image's rows are not re-aligned, and the position
        // is read in rows of the reference's width.
        {"narrower image", 5, 4, 4, 5, {6}, false, 1, true, 1, 1},
        {"empty image", 10, 2, 0, 0, {}, false, 0, false, before_x, before_y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannerHandle scanner;
        auto renderer = kiv_test::make_renderer(c.reference_width, c.reference_height);
        kiv_test::draw_frame(*renderer, {});
        ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));  // takes the reference
        {
            TextureHolder earlier(c.reference_width, c.reference_height, {2});
            ASSERT_EQ(scanner->count_artifacts(earlier.texture, false), 1);
        }
        // Cases that find nothing expect this position afterwards. As it differs from the -1 of a
        // new scanner, they show that a comparison without a hit leaves the position alone.
        ASSERT_EQ(scanner->get_artifact_x(), before_x);

        TextureHolder image(c.width, c.height);
        for (const std::uint32_t index : c.differences) image.texture->pixels()[index] = kiv_test::marked;
        EXPECT_EQ(scanner->count_artifacts(image.texture, c.fast_scan), c.count);
        EXPECT_EQ(scanner->get_artifact_x(), c.x);
        EXPECT_EQ(scanner->get_artifact_y(), c.y);
        EXPECT_EQ(scanner->find_first_artifact(image.texture, c.fast_scan), c.found);
        EXPECT_EQ(scanner->get_artifact_x(), c.x);
        EXPECT_EQ(scanner->get_artifact_y(), c.y);
        // Neither changes the scan results.
        EXPECT_EQ(scanner->get_num_artifacts(), 0);
        // The earlier comparison found 1 artifact and this one up to 3, yet neither is added: the
        // one scan_frame call took the reference and counted nothing.
        EXPECT_EQ(scanner->get_total_num_artifacts(), 0);
        EXPECT_EQ(scanner->get_max_num_artifacts(), 0);
        // The renderer is declared after the scanner and so is destroyed first; the release has to
        // come while it still exists.
        EXPECT_TRUE(scanner->release_resources(renderer.get()));
    }
}

TEST(Comparison, WithoutAReferenceOrATextureNothingIsCompared) {
    ScannerHandle scanner;
    TextureHolder image(4, 4, {1});
    struct Probe {
        const char* what;
        kiv::Texture* texture;
    };
    auto renderer = kiv_test::make_renderer(4, 4);
    kiv::Texture* no_pixmap = kiv::TextureMgr::get()->create_texture_2d(4, 4, kiv::PIXEL_FORMAT_RGBA8, false);
    // The round without a reference must come first: scan_frame takes one in the second round, and
    // nothing here drops it again.
    for (const bool with_reference : {false, true}) {
        if (with_reference) {
            ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
        }
        const Probe probes[] = {{"null texture", nullptr}, {"texture", image.texture}, {"no pixmap", no_pixmap}};
        for (const Probe& p : probes) {
            // With a reference this texture can be compared, so the -1 expected below would no
            // longer hold.
            if (with_reference && p.texture == image.texture) continue;
            SCOPED_TRACE(std::string(p.what) + (with_reference ? " with a reference" : " without a reference"));
            EXPECT_EQ(scanner->count_artifacts(p.texture, false), -1);
            EXPECT_FALSE(scanner->find_first_artifact(p.texture, false));
            EXPECT_EQ(scanner->get_artifact_x(), -1);
        }
    }
    // A raw pointer with no holder around it, so the test releases it by hand.
    kiv::TextureMgr::get()->release_texture(nullptr, no_pixmap, nullptr);
    EXPECT_TRUE(scanner->release_resources(renderer.get()));
}

TEST(Comparison, AResetReferenceIsNotComparedWith) {
    ScannerHandle scanner;
    auto renderer = kiv_test::make_renderer(4, 4);
    ASSERT_TRUE(scanner->scan_frame(renderer.get(), false));
    TextureHolder image(4, 4, {1});
    // Shows that this texture is comparable and differs at one pixel, so the -1 further down can
    // come only from the reset.
    ASSERT_EQ(scanner->count_artifacts(image.texture, false), 1);
    scanner->reset_reference();
    EXPECT_EQ(scanner->count_artifacts(image.texture, false), -1);
    EXPECT_FALSE(scanner->find_first_artifact(image.texture, false));
    EXPECT_TRUE(scanner->release_resources(renderer.get()));
}

}  // namespace
