// SPDX-License-Identifier: MIT
// The pixel a host and its plug-ins exchange in every pixmap, and the comparison every scan
// loop is built on.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kiv/language_level.h"

namespace kiv {

// One RGBA8 pixel as it lies in a pixmap. The inequality is inline and
// compares the four channels as one 32-bit word, so a loop over a pixmap
// compiles to plain vector compares.
struct alignas(4) vec4u8 {
    std::uint8_t x = 0;  // red
    std::uint8_t y = 0;  // green
    std::uint8_t z = 0;  // blue
    std::uint8_t w = 0;  // alpha

    constexpr bool operator!=(const vec4u8& other) const {
        // GCC does not vectorise a loop over bit_cast of a struct; a 4-byte
        // memcpy is one plain load, which it does.
        if (std::is_constant_evaluated())
            return std::bit_cast<std::uint32_t>(*this) != std::bit_cast<std::uint32_t>(other);
        std::uint32_t mine;
        std::uint32_t theirs;
        std::memcpy(&mine, this, sizeof mine);
        std::memcpy(&theirs, &other, sizeof theirs);
        return mine != theirs;
    }
    constexpr bool operator==(const vec4u8& other) const { return !(*this != other); }
};

static_assert(sizeof(vec4u8) == 4, "a pixel is four bytes in a pixmap");

}  // namespace kiv
