// SPDX-License-Identifier: MIT
// Reconstructed rows of any colour type and bit depth as RGBA8 pixels: palettes and grey
// expanded, the transparency of a tRNS chunk made alpha, 16-bit samples scaled to 8 bits,
// missing alpha made opaque. Samples are taken as stored: no gamma is applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kiv/vec4u8.h"
#include "png/png_layout.h"

namespace artifact_scan::png {

// What the PLTE and tRNS chunks add to the samples.
struct Colours {
    // Colour type 3: every index's colour, with its alpha from tRNS. Indices
    // beyond the palette are opaque black.
    std::array<kiv::vec4u8, 256> palette{};
    std::size_t palette_size = 0;  // 0 until a PLTE chunk is read
    // Grey or RGB: the one colour tRNS makes transparent, as stored (grey in
    // [0]), compared before scaling.
    bool has_key = false;
    std::array<std::uint16_t, 3> key{};

    Colours();
};

// Converts the first `pixels` pixels of a reconstructed row into `out`, one
// pixel every `step`.
void convert_row(const Layout& layout, const Colours& colours, const std::uint8_t* row, std::uint32_t pixels,
                 kiv::vec4u8* out, std::size_t step);

// A 16-bit sample scaled to 8 bits, to the nearest value.
constexpr std::uint8_t scale_16_to_8(std::uint32_t sample) {
    return static_cast<std::uint8_t>((sample * 255 + 32767) / 65535);
}

}  // namespace artifact_scan::png
