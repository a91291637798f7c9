// SPDX-License-Identifier: MIT
// Writing an image as an 8-bit RGBA PNG file, through libpng.

#include "png/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace artifact_scan {

namespace {

// Plain data only: libpng leaves the protected function by longjmp.
struct EncodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t>* bytes = nullptr;
    char message[160] = {};
};

// Called by libpng on a fatal error and must not return to it. The text is copied first, cut to
// 159 characters, and the jump then lands in write_image.
void on_error(png_structp png, png_const_charp text) {
    auto* state = static_cast<EncodeState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text != nullptr ? text : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are dropped, and encoding goes on.
void on_warning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
    state->bytes->insert(state->bytes->end(), data, data + length);
}

// The bytes are already in the vector. A null callback would make libpng use its own flush, which
// treats the I/O pointer as a FILE*.
void flush(png_structp) {}

// The setjmp must come before the calls that can fail and its frame must still be live when
// on_error jumps, so these calls share one function. A jump makes it return false, with the reason
// in state.message.
bool write_image(EncodeState& state, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_write_fn(state.png, &state, append, flush);
    png_set_IHDR(state.png, state.info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    png_write_image(state.png, rows);
    png_write_end(state.png, nullptr);
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, std::string& error) {
    // The size check keeps every row pointer built below inside the pixel buffer.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != image.pixel_count()) {
        error = "no image to write";
        return std::nullopt;
    }
    std::vector<png_bytep> rows(image.height);
    // Row 2 of an image 5 pixels wide starts at pixel 10. The product is taken in size_t so that
    // large images do not wrap it.
    for (unsigned row = 0; row < image.height; ++row)
        rows[row] = const_cast<png_bytep>(
            reinterpret_cast<const png_byte*>(image.pixels.data() + std::size_t{row} * image.width));

    std::vector<std::uint8_t> bytes;
    EncodeState state;
    state.bytes = &bytes;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    const bool encoded =
        state.png != nullptr && state.info != nullptr && write_image(state, image.width, image.height, rows.data());
    if (state.png == nullptr || state.info == nullptr) std::snprintf(state.message, sizeof state.message, "out of memory");
    // Runs after success and failure alike; info may still be null here.
    if (state.png != nullptr) png_destroy_write_struct(&state.png, &state.info);
    if (!encoded) {
        error = std::string("cannot encode PNG: ") + state.message;
        return std::nullopt;
    }
    return bytes;
}

bool save_png(const OutputTarget& target, const RgbaImage& image, std::string& error) {
    const auto bytes = encode_png(image, error);
    if (!bytes) {
        error = target.path + ": " + error;
        return false;
    }
    // PNG data contains zero bytes, so the view takes its length explicitly.
    return write_output(target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), error);
}

}  // namespace artifact_scan
