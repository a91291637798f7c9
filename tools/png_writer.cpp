/*
 * Encodes an image with libpng into a file it opens itself, and tries to delete that file if
 * anything fails after the open. save_png owns the file, the row table and the libpng structs,
 * while write_image holds the calls that write the image. A libpng error jumps from on_error back
 * into write_image, which returns false, so the cleanup in save_png still runs and finds the
 * message in EncodeState.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace artifact_scan {

namespace {

// Plain data only: libpng leaves the protected function by longjmp.
struct EncodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[160] = {};
};

void on_error(png_structp png, png_const_charp text) {
    auto* state = static_cast<EncodeState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text != nullptr ? text : "unknown error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

bool write_image(EncodeState& state, std::FILE* file, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
    // setjmp returns 0 at first and 1 when on_error jumps back, so it has to come before the
    // libpng calls below. A local with a destructor must not be added here: the jump would skip
    // it.
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_init_io(state.png, file);
    png_set_IHDR(state.png, state.info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    png_write_image(state.png, rows);
    png_write_end(state.png, nullptr);
    return true;
}

}  // namespace

bool save_png(const std::string& path, const RgbaImage& image, std::string& error) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != image.pixel_count()) {
        error = path + ": no image to write";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    // libpng takes one pointer per row: in an image 100 pixels wide, row 2 starts at pixel 200.
    std::vector<png_bytep> rows(image.height);
    for (unsigned row = 0; row < image.height; ++row)
        rows[row] = const_cast<png_bytep>(
            reinterpret_cast<const png_byte*>(image.pixels.data() + std::size_t{row} * image.width));

    EncodeState state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    bool written = state.png != nullptr && state.info != nullptr &&
                   write_image(state, file, image.width, image.height, rows.data());
    if (state.png == nullptr || state.info == nullptr) std::snprintf(state.message, sizeof state.message, "out of memory");
    if (state.png != nullptr) png_destroy_write_struct(&state.png, &state.info);
    // Buffered bytes may reach the disk only here, so a full disk can fail the close after libpng
    // succeeded. An earlier message is kept.
    if (std::fclose(file) != 0 && written) {
        std::snprintf(state.message, sizeof state.message, "%s", std::strerror(errno));
        written = false;
    }
    if (!written) {
        error = path + ": cannot write PNG: " + state.message;
        std::remove(path.c_str());
    }
    return written;
}

}  // namespace artifact_scan
