#include "png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace artifact_scan {

namespace {

// libpng reports errors by longjmp. Everything below that lives across a
// setjmp is plain data: no destructor can be skipped by the jump. The C++
// objects (the pixel vector, the row table) are made by the caller, outside
// the protected functions.
struct DecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
    char message[160] = {};
};

void copy_message(DecodeState& state, const char* text) {
    std::snprintf(state.message, sizeof state.message, "%s", text != nullptr ? text : "unknown error");
}

void on_error(png_structp png, png_const_charp text) {
    auto* state = static_cast<DecodeState*>(png_get_error_ptr(png));
    copy_message(*state, text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep destination, png_size_t length) {
    auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
    if (length > state->size - state->offset) png_error(png, "unexpected end of data");
    std::memcpy(destination, state->data + state->offset, length);
    state->offset += length;
}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    png_size_t row_bytes = 0;
};

// Reads the chunks up to the image data and sets the transforms that turn
// every colour type and bit depth into RGBA8.
bool read_header(DecodeState& state, Header& header) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_set_read_fn(state.png, &state, read_from_memory);
    png_read_info(state.png, state.info);
    const png_byte colour_type = png_get_color_type(state.png, state.info);
    const png_byte bit_depth = png_get_bit_depth(state.png, state.info);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(state.png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(state.png);
    if (png_get_valid(state.png, state.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(state.png);
    if (bit_depth == 16) png_set_scale_16(state.png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(state.png);
    png_set_add_alpha(state.png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    header.width = png_get_image_width(state.png, state.info);
    header.height = png_get_image_height(state.png, state.info);
    header.row_bytes = png_get_rowbytes(state.png, state.info);
    return true;
}

// Decodes every row, then the chunks after the image data, so a file cut
// anywhere before its end is reported as truncated.
bool read_rows(DecodeState& state, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state.png))) return false;
    png_read_image(state.png, rows);
    png_read_end(state.png, nullptr);
    return true;
}

// Owns libpng's structures; destroying them needs no jump.
struct PngReadHandle {
    DecodeState state;
    ~PngReadHandle() {
        if (state.png != nullptr) png_destroy_read_struct(&state.png, &state.info, nullptr);
    }
};

std::string corrupt(const DecodeState& state) {
    return std::string("truncated or corrupt PNG data (") + state.message + ")";
}

}  // namespace

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> data, const PngLimits& limits, std::string& error) {
    constexpr std::size_t signature_bytes = 8;
    if (data.size() < signature_bytes || png_sig_cmp(data.data(), 0, signature_bytes) != 0) {
        error = "not a PNG file";
        return std::nullopt;
    }
    PngReadHandle handle;
    DecodeState& state = handle.state;
    state.data = data.data();
    state.size = data.size();
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    if (state.png == nullptr || state.info == nullptr) {
        error = "out of memory while starting the PNG decoder";
        return std::nullopt;
    }
    png_set_chunk_malloc_max(state.png, limits.max_chunk_bytes);

    Header header;
    if (!read_header(state, header)) {
        error = corrupt(state);
        return std::nullopt;
    }
    if (header.width > limits.max_dimension || header.height > limits.max_dimension) {
        error = "image of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                " pixels exceeds the limit of " + std::to_string(limits.max_dimension) + "x" +
                std::to_string(limits.max_dimension);
        return std::nullopt;
    }
    const std::size_t pixel_count = std::size_t{header.width} * header.height;
    if (pixel_count > limits.max_pixels) {
        error = "image of " + std::to_string(header.width) + "x" + std::to_string(header.height) + " would need " +
                std::to_string(pixel_count * 4 >> 20) + " MiB, more than the limit of " +
                std::to_string(limits.max_pixels * 4 >> 20) + " MiB";
        return std::nullopt;
    }
    if (header.row_bytes != std::size_t{header.width} * 4) {
        error = "unsupported PNG pixel layout";
        return std::nullopt;
    }

    RgbaImage image;
    image.width = header.width;
    image.height = header.height;
    image.pixels.resize(pixel_count);
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 row = 0; row < header.height; ++row)
        rows[row] = reinterpret_cast<png_bytep>(image.pixels.data() + std::size_t{row} * header.width);
    if (!read_rows(state, rows.data())) {
        error = corrupt(state);
        return std::nullopt;
    }
    return image;
}

std::optional<RgbaImage> load_png(const std::string& path, const PngLimits& limits, std::string& error) {
    std::error_code status_error;
    const auto status = std::filesystem::status(path, status_error);
    if (!std::filesystem::exists(status)) {
        error = path + ": no such file";
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, status_error);
    if (status_error) {
        error = path + ": cannot read: " + status_error.message();
        return std::nullopt;
    }
    if (size > limits.max_file_bytes) {
        error = path + ": file of " + std::to_string(size >> 20) + " MiB is larger than the limit of " +
                std::to_string(limits.max_file_bytes >> 20) + " MiB";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream file(path, std::ios::binary);
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        error = path + ": cannot read";
        return std::nullopt;
    }
    auto image = decode_png(bytes, limits, error);
    if (!image) error = path + ": " + error;
    return image;
}

}  // namespace artifact_scan
