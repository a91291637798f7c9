// SPDX-License-Identifier: MIT
// The texture manager: what it creates, what it refuses, what it takes back.
#include <gtest/gtest.h>

#include <cstddef>

#include "kiv/texture_mgr.h"

namespace {

using kiv::TextureMgr;

// Exercises the TextureMgr that get() hands out, judging creation, release and the budget by
// return values and the live count. The tests share its state, so they compare counts with what
// was live at the start, give back what they create and set the budget back to unlimited.
TEST(TextureMgr, ReleasingAnythingButALiveTextureFailsAndChangesNothing) {
    TextureMgr& textures = *TextureMgr::get();
    const std::size_t before = textures.live_texture_count();
    kiv::Texture* texture = textures.create_texture_2d(3, 2, kiv::PIXEL_FORMAT_RGBA8, true);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(textures.live_texture_count(), before + 1);
    // Built on the stack and not by the manager, so it has a valid address that the manager never
    // handed out.
    kiv::Texture stranger;

    EXPECT_EQ(textures.release_texture(nullptr, nullptr, nullptr), kiv::texture_null);
    EXPECT_EQ(textures.release_texture(nullptr, &stranger, nullptr), kiv::texture_unknown);
    EXPECT_EQ(textures.live_texture_count(), before + 1);
    EXPECT_EQ(textures.release_texture(nullptr, texture, nullptr), kiv::texture_released);
    // A second release of the same pointer has to be reported as unknown and must not lower the
    // count again.
    EXPECT_EQ(textures.release_texture(nullptr, texture, nullptr), kiv::texture_unknown);
    EXPECT_EQ(textures.live_texture_count(), before);
}

TEST(TextureMgr, TexturesHaveTheRequestedShape) {
    TextureMgr& textures = *TextureMgr::get();
    struct Case {
        const char* what;
        unsigned width, height;
        kiv::PIXEL_FORMAT format;
        bool with_pixmap;
        bool created;
        bool has_pixmap;
    };
    // 5 by 3 has unequal sides, so a swapped width and height would show. The last two cases go
    // one past the limit in one dimension and keep the other at 1.
    const Case cases[] = {
        {"RGBA8 with pixmap", 5, 3, kiv::PIXEL_FORMAT_RGBA8, true, true, true},
        {"RGBA8 without pixmap", 5, 3, kiv::PIXEL_FORMAT_RGBA8, false, true, false},
        {"other formats have no CPU copy", 5, 3, kiv::PIXEL_FORMAT_RGB8, true, false, false},
        {"too wide", kiv::max_texture_dimension + 1, 1, kiv::PIXEL_FORMAT_RGBA8, true, false, false},
        {"too high", 1, kiv::max_texture_dimension + 1, kiv::PIXEL_FORMAT_RGBA8, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kiv::Texture* texture = textures.create_texture_2d(c.width, c.height, c.format, c.with_pixmap);
        ASSERT_EQ(texture != nullptr, c.created);
        if (texture == nullptr) continue;
        EXPECT_EQ(texture->get_width(), c.width);
        EXPECT_EQ(texture->get_height(), c.height);
        ASSERT_EQ(texture->get_pixmap_u8_ptr() != nullptr, c.has_pixmap);
        if (c.has_pixmap) {
            const unsigned char* bytes = texture->get_pixmap_u8_ptr();
            // RGBA8 takes four bytes a pixel, so 5 x 3 gives 60 bytes, all zero in a new pixmap.
            for (std::size_t i = 0; i < std::size_t{c.width} * c.height * 4; ++i) ASSERT_EQ(bytes[i], 0);
        }
        textures.release_texture(nullptr, texture, nullptr);
    }
    kiv::Texture* empty = textures.create_texture();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->get_width(), 0u);
    EXPECT_EQ(empty->get_pixmap_u8_ptr(), nullptr);
    textures.release_texture(nullptr, empty, nullptr);
}

TEST(TextureMgr, BudgetLimitsLiveTextures) {
    TextureMgr& textures = *TextureMgr::get();
    // Room for exactly one more texture, whatever else is alive: with 4 live the budget is 5, so
    // first fits and the next two are refused.
    textures.set_texture_budget(textures.live_texture_count() + 1);
    kiv::Texture* first = textures.create_texture();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(textures.create_texture(), nullptr);
    EXPECT_EQ(textures.create_texture_2d(1, 1, kiv::PIXEL_FORMAT_RGBA8, true), nullptr);
    textures.set_texture_budget(TextureMgr::unlimited);
    EXPECT_EQ(textures.release_texture(nullptr, first, nullptr), kiv::texture_released);
}

}  // namespace
