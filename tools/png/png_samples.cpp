// SPDX-License-Identifier: MIT
// Rows of any colour type and bit depth converted to RGBA8 pixels.

#include "png/png_samples.h"

#include <cstring>

namespace artifact_scan::png {

namespace {

// Turns one unfiltered row into RGBA8 pixels. convert_row chooses a converter by colour type, and
// each converter reads the samples at the layout's bit depth, reducing 16-bit ones with
// scale_16_to_8. Output pixels are written `step` apart, so a row of an interlaced pass lands on
// its own columns of the image row. Transparency comes from the palette entries, from a key colour
// compared with the stored samples, or from the row's own alpha channel. No state is kept between
// rows, but Colours must be filled in before the first one.
constexpr std::uint8_t opaque = 255;

// The high byte comes first: 0x12, 0x34 reads as 0x1234.
std::uint16_t sample_16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

// The index-th sample of a row packed `depth` bits a sample (1, 2, 4 or 8),
// the leftmost in a byte in its high bits.
std::uint8_t packed_sample(const std::uint8_t* row, std::size_t index, unsigned depth) {
    // Index 5 at depth 2 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked with
    // 3. These depths divide 8, so a sample never crosses into the next byte.
    const std::size_t bit = index * depth;
    const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
    return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << depth) - 1));
}

void grey_row(const Layout& layout, const Colours& colours, const std::uint8_t* row, std::uint32_t pixels,
              kiv::vec4u8* out, std::size_t step) {
    if (layout.bit_depth == 16) {
        for (std::uint32_t i = 0; i < pixels; ++i, out += step) {
            // The full 16 bits are kept for the key comparison; after scaling, different greys can
            // share one 8-bit value and would turn transparent with the key.
            const std::uint16_t stored = sample_16(row + 2 * std::size_t{i});
            const std::uint8_t value = scale_16_to_8(stored);
            *out = {value, value, value, colours.has_key && stored == colours.key[0] ? std::uint8_t{0} : opaque};
        }
        return;
    }
    const unsigned depth = layout.bit_depth;
    const unsigned largest = (1u << depth) - 1;
    // The key arrives as a 16-bit value, of which only the low `depth` bits can match a stored
    // sample: at depth 4, 0x0105 is compared as 5.
    const unsigned key = colours.key[0] & largest;
    for (std::uint32_t i = 0; i < pixels; ++i, out += step) {
        const std::uint8_t stored = packed_sample(row, i, depth);
        // The factor is exact for each depth here: 255, 85, 17 and 1 for depths 1, 2, 4 and 8. At
        // depth 2 the samples 0 to 3 become 0, 85, 170 and 255, so the largest is always full
        // white.
        const auto value = static_cast<std::uint8_t>(stored * (255 / largest));
        *out = {value, value, value, colours.has_key && stored == key ? std::uint8_t{0} : opaque};
    }
}

void rgb_row(const Layout& layout, const Colours& colours, const std::uint8_t* row, std::uint32_t pixels,
             kiv::vec4u8* out, std::size_t step) {
    if (layout.bit_depth == 16) {
        for (std::uint32_t i = 0; i < pixels; ++i, out += step, row += 6) {
            const std::uint16_t r = sample_16(row), g = sample_16(row + 2), b = sample_16(row + 4);
            // All three channels have to match at full 16-bit precision, before scaling.
            const bool keyed = colours.has_key && r == colours.key[0] && g == colours.key[1] && b == colours.key[2];
            *out = {scale_16_to_8(r), scale_16_to_8(g), scale_16_to_8(b), keyed ? std::uint8_t{0} : opaque};
        }
        return;
    }
    // The pixels > 0 test is needed because the last pixel is written after the loop without a
    // check of its own.
    if (!colours.has_key && step == 1 && pixels > 0) {
        // The common case, row by row into the image: each pixel's three
        // bytes copied as one 4-byte word with the next pixel's first byte,
        // which the opaque alpha then replaces; the last pixel has no next.
        static_assert(sizeof(kiv::vec4u8) == 4);
        // For 3 pixels, 9 bytes, the loop copies bytes 0 to 3 and 3 to 6; a third such copy would
        // read byte 9, outside the row.
        for (std::uint32_t i = 0; i + 1 < pixels; ++i, ++out, row += 3) {
            std::memcpy(static_cast<void*>(out), row, sizeof *out);
            out->w = opaque;
        }
        *out = {row[0], row[1], row[2], opaque};
        return;
    }
    // Interlaced passes with dx above 1 come here, as their output pixels are not adjacent.
    if (!colours.has_key) {
        for (std::uint32_t i = 0; i < pixels; ++i, out += step, row += 3) *out = {row[0], row[1], row[2], opaque};
        return;
    }
    // An 8-bit image compares with the key's low byte, as stored samples are 8 bits.
    const auto r_key = static_cast<std::uint8_t>(colours.key[0]);
    const auto g_key = static_cast<std::uint8_t>(colours.key[1]);
    const auto b_key = static_cast<std::uint8_t>(colours.key[2]);
    for (std::uint32_t i = 0; i < pixels; ++i, out += step, row += 3) {
        const bool keyed = row[0] == r_key && row[1] == g_key && row[2] == b_key;
        *out = {row[0], row[1], row[2], keyed ? std::uint8_t{0} : opaque};
    }
}

void palette_row(const Layout& layout, const Colours& colours, const std::uint8_t* row, std::uint32_t pixels,
                 kiv::vec4u8* out, std::size_t step) {
    // Alpha needs no extra step: read_transparency has already stored it in the palette entries.
    for (std::uint32_t i = 0; i < pixels; ++i, out += step) *out = colours.palette[packed_sample(row, i, layout.bit_depth)];
}

// Needs no Colours, as a tRNS chunk is ignored for types with an alpha channel. The header check
// leaves only depths 8 and 16, so whatever is not 16 has one byte a sample.
void grey_alpha_row(const Layout& layout, const std::uint8_t* row, std::uint32_t pixels, kiv::vec4u8* out,
                    std::size_t step) {
    if (layout.bit_depth == 16) {
        for (std::uint32_t i = 0; i < pixels; ++i, out += step, row += 4) {
            const std::uint8_t value = scale_16_to_8(sample_16(row));
            *out = {value, value, value, scale_16_to_8(sample_16(row + 2))};
        }
        return;
    }
    for (std::uint32_t i = 0; i < pixels; ++i, out += step, row += 2) *out = {row[0], row[0], row[0], row[1]};
}

void rgba_row(const Layout& layout, const std::uint8_t* row, std::uint32_t pixels, kiv::vec4u8* out,
              std::size_t step) {
    if (layout.bit_depth == 16) {
        for (std::uint32_t i = 0; i < pixels; ++i, out += step, row += 8)
            *out = {scale_16_to_8(sample_16(row)), scale_16_to_8(sample_16(row + 2)),
                    scale_16_to_8(sample_16(row + 4)), scale_16_to_8(sample_16(row + 6))};
        return;
    }
    // Serves interlaced images: rows of other 8-bit RGBA images are unfiltered straight into the
    // image and skip conversion.
    for (std::uint32_t i = 0; i < pixels; ++i, out += step, row += 4) *out = {row[0], row[1], row[2], row[3]};
}

}  // namespace

// Entries that PLTE does not set stay opaque black, so a pixel whose index lies beyond the stored
// colours still gets a defined value.
Colours::Colours() { palette.fill({0, 0, 0, opaque}); }

// `out` is the pass's first pixel in the image row and `step` counts pixels, not bytes: starting
// at column 1 with step 2, four pixels go to columns 1, 3, 5 and 7.
void convert_row(const Layout& layout, const Colours& colours, const std::uint8_t* row, std::uint32_t pixels,
                 kiv::vec4u8* out, std::size_t step) {
    // No default is needed, as parse_header lets through only these five types.
    switch (layout.colour_type) {
        case grey: grey_row(layout, colours, row, pixels, out, step); break;
        case rgb: rgb_row(layout, colours, row, pixels, out, step); break;
        case palette: palette_row(layout, colours, row, pixels, out, step); break;
        case grey_alpha: grey_alpha_row(layout, row, pixels, out, step); break;
        case rgba: rgba_row(layout, row, pixels, out, step); break;
    }
}

}  // namespace artifact_scan::png
