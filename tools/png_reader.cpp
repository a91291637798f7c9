#include "png_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "png_chunks.h"
#include "png_layout.h"
#include "png_samples.h"
#include "png_unfilter.h"

namespace artifact_scan {

namespace {

using namespace png;

std::string corrupt(const std::string& reason) { return "truncated or corrupt PNG data (" + reason + ")"; }

std::string data_problem(ChunkData data, const ChunkHeader& header) {
    return data == ChunkData::truncated ? "unexpected end of data" : std::string("bad CRC in the ") + header.type + " chunk";
}

std::optional<std::string> exceeded_limit(const Layout& layout, const PngLimits& limits) {
    const std::string size = std::to_string(layout.width) + "x" + std::to_string(layout.height);
    if (layout.width > limits.max_dimension || layout.height > limits.max_dimension)
        return "image of " + size + " pixels exceeds the limit of " + std::to_string(limits.max_dimension) + "x" +
               std::to_string(limits.max_dimension);
    const std::size_t pixel_count = std::size_t{layout.width} * layout.height;
    if (pixel_count > limits.max_pixels)
        return "image of " + size + " would need " + std::to_string(pixel_count * 4 >> 20) +
               " MiB, more than the limit of " + std::to_string(limits.max_pixels * 4 >> 20) + " MiB";
    return std::nullopt;
}

// What the chunks hold for decoding: the header, the colours of PLTE and
// tRNS, and the compressed image data of the IDAT chunks, joined.
struct Contents {
    Layout layout;
    Colours colours;
    std::unique_ptr<std::uint8_t[]> compressed;
    std::size_t compressed_size = 0;
};

void read_palette(const std::uint8_t* data, std::size_t size, Colours& colours) {
    colours.palette_size = size / 3;
    for (std::size_t index = 0; index < colours.palette_size; ++index)
        colours.palette[index] = {data[3 * index], data[3 * index + 1], data[3 * index + 2], 255};
}

// A tRNS chunk that does not fit the image is ignored, as PNG decoders do;
// false then.
bool read_transparency(const Layout& layout, const std::uint8_t* data, std::size_t size, Colours& colours) {
    auto sample = [&](std::size_t index) { return static_cast<std::uint16_t>(data[2 * index] << 8 | data[2 * index + 1]); };
    if (layout.colour_type == palette && size > 0 && size <= colours.palette_size) {
        for (std::size_t index = 0; index < size; ++index) colours.palette[index].w = data[index];
    } else if (layout.colour_type == grey && size == 2) {
        colours.key = {sample(0), 0, 0};
    } else if (layout.colour_type == rgb && size == 6) {
        colours.key = {sample(0), sample(1), sample(2)};
    } else {
        return false;
    }
    colours.has_key = layout.colour_type != palette;
    return true;
}

// Reads every chunk up to IEND, so a file cut anywhere before its end is
// reported as truncated. IHDR must be the first chunk. The image
// data is the first run of IDAT chunks; IDAT chunks after another chunk add
// nothing, as the data must be complete by then. Ancillary chunks other than
// tRNS are skipped, and any with a bad CRC is ignored, as are chunks that
// are merely out of place; a critical chunk with a bad CRC is an error.
bool read_chunks(ByteSource& source, const PngLimits& limits, Contents& contents, std::string& error) {
    std::string reason;
    auto damaged = [&](const std::string& why) {
        error = corrupt(why);
        return false;
    };
    ChunkReader chunks(source);
    ChunkHeader header;
    bool seen_header = false;
    enum class Stage { before_data, in_data, after_data } stage = Stage::before_data;
    bool seen_palette = false;
    bool seen_transparency = false;
    const Layout& layout = contents.layout;
    for (;;) {
        if (!chunks.next(header, reason)) return damaged(reason);
        const bool image_data = header.is("IDAT");
        if (stage == Stage::in_data && !image_data) stage = Stage::after_data;
        if (!seen_header && !header.is("IHDR")) return damaged("missing IHDR");
        ChunkData data = ChunkData::intact;
        if (header.is("IHDR")) {
            if (seen_header) return damaged("duplicate IHDR");
            std::uint8_t fields[13];
            if (header.length != sizeof fields) return damaged("invalid IHDR length");
            data = chunks.read_data(fields);
            if (data != ChunkData::intact) return damaged(data_problem(data, header));
            const auto parsed = parse_header(fields, reason);
            if (!parsed) return damaged(reason);
            contents.layout = *parsed;
            seen_header = true;
            // Checked before any memory is taken for the image.
            if (const auto limit = exceeded_limit(layout, limits)) {
                error = *limit;
                return false;
            }
        } else if (image_data && stage != Stage::after_data) {
            if (layout.colour_type == palette && !seen_palette) return damaged("missing PLTE before IDAT");
            if (!contents.compressed) {
                // All image data lies in what is left of the file. Pages of
                // the buffer that the data does not reach are never touched.
                contents.compressed = std::make_unique_for_overwrite<std::uint8_t[]>(source.remaining());
            }
            data = chunks.read_data(contents.compressed.get() + contents.compressed_size);
            contents.compressed_size += header.length;
            stage = Stage::in_data;
        } else if (header.is("PLTE") && stage == Stage::before_data) {
            if (seen_palette) return damaged("duplicate PLTE");
            seen_palette = true;
            std::uint8_t entries[256 * 3];
            const bool fits = header.length > 0 && header.length <= sizeof entries && header.length % 3 == 0;
            const bool used = layout.colour_type == palette;
            if (!fits && used) return damaged("invalid PLTE");
            data = fits ? chunks.read_data(entries) : chunks.skip_data();
            // For other colour types a palette is only a suggestion.
            if (data == ChunkData::intact && used) read_palette(entries, header.length, contents.colours);
        } else if (header.is("IEND") || header.is("PLTE") || image_data) {
            data = chunks.skip_data();
        } else if (header.critical()) {
            return damaged(std::string("unknown critical chunk ") + header.type);
        } else if (header.length > limits.max_chunk_bytes) {
            return damaged(std::string("the ") + header.type + " chunk of " + std::to_string(header.length) +
                           " bytes is larger than the limit of " + std::to_string(limits.max_chunk_bytes >> 20) +
                           " MiB");
        } else if (header.is("tRNS") && stage == Stage::before_data && !seen_transparency &&
                   header.length <= 256) {
            std::uint8_t values[256];
            data = chunks.read_data(values);
            seen_transparency =
                data == ChunkData::intact && read_transparency(layout, values, header.length, contents.colours);
        } else {
            data = chunks.skip_data();
        }
        if (data == ChunkData::truncated || (data == ChunkData::bad_crc && header.critical()))
            return damaged(data_problem(data, header));
        if (header.is("IEND")) break;
    }
    if (stage == Stage::before_data) return damaged("no image data");
    return true;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// The rows with their filter bytes, all inflated at once into `rows`.
bool inflate(const Contents& contents, std::uint8_t* rows, std::size_t expected, std::string& error) {
    const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) {
        error = "out of memory";
        return false;
    }
    std::size_t produced = 0;
    // Data after the end of the compressed stream is ignored; its checksum
    // is checked.
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        decompressor.get(), contents.compressed.get(), contents.compressed_size, rows, expected, nullptr, &produced);
    if (result == LIBDEFLATE_SUCCESS && produced == expected) return true;
    error = result == LIBDEFLATE_INSUFFICIENT_SPACE ? "too much image data"
            : result == LIBDEFLATE_SUCCESS          ? "not enough image data"
                                                    : "corrupt compressed data";
    return false;
}

// Undoes the row filters and converts the samples into the image. Rows are
// reconstructed into two scratch rows that stay in the cache (one is the row
// above of the other), so the inflated rows are only read; an 8-bit RGBA
// image without interlacing is already in the image's layout and is
// reconstructed straight into it.
bool reconstruct(const Layout& layout, const Colours& colours, const std::uint8_t* filtered, RgbaImage& image,
                 std::string& error) {
    const bool direct = !layout.interlaced && layout.colour_type == rgba && layout.bit_depth == 8;
    const std::size_t widest_row = layout.row_bytes(layout.width);
    const std::vector<std::uint8_t> zero_row(widest_row, 0);
    std::vector<std::uint8_t> scratch(direct ? 0 : 2 * widest_row);
    auto* image_bytes = reinterpret_cast<std::uint8_t*>(image.pixels.data());
    for (const Pass& pass : passes_of(layout)) {
        if (pass.empty()) continue;
        const std::size_t row_bytes = layout.row_bytes(pass.width);
        const std::uint8_t* prior = zero_row.data();
        for (std::uint32_t row = 0; row < pass.height; ++row, filtered += 1 + row_bytes) {
            std::uint8_t* out = direct ? image_bytes + row * row_bytes : scratch.data() + (row % 2) * widest_row;
            if (!unfilter_row(filtered[0], filtered + 1, out, prior, row_bytes, layout.filter_stride())) {
                error = "unknown row filter " + std::to_string(filtered[0]);
                return false;
            }
            if (!direct) {
                const std::size_t y = pass.y0 + std::size_t{row} * pass.dy;
                convert_row(layout, colours, out, pass.width, image.pixels.data() + y * layout.width + pass.x0, pass.dx);
            }
            prior = out;
        }
    }
    return true;
}

// Where the inflated rows go. When the image is not interlaced and its rows
// take no more room than its pixels (give or take a filter byte a row), they
// are inflated into the end of the image's own memory and reconstructed
// from there front to back: a pixel row is never longer than the rows it
// comes from, so it never reaches rows not read yet, and no second buffer
// of the image's size is taken. Otherwise the rows get a buffer of their own.
struct RowPlace {
    std::uint8_t* rows = nullptr;
    std::unique_ptr<std::uint8_t[]> own;
};

RowPlace place_rows(const Layout& layout, std::size_t filtered, RgbaImage& image) {
    const std::size_t pixel_bytes = image.pixel_count() * sizeof(kiv::vec4u8);
    RowPlace place;
    if (!layout.interlaced && filtered <= pixel_bytes + layout.height) {
        const std::size_t bytes = std::max(pixel_bytes, filtered);
        image.pixels.resize((bytes + sizeof(kiv::vec4u8) - 1) / sizeof(kiv::vec4u8));
        place.rows = reinterpret_cast<std::uint8_t*>(image.pixels.data()) + bytes - filtered;
    } else {
        image.pixels.resize(image.pixel_count());
        place.own = std::make_unique_for_overwrite<std::uint8_t[]>(filtered);
        place.rows = place.own.get();
    }
    return place;
}

bool has_png_signature(ByteSource& source) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t start[sizeof signature];
    return source.read(start, sizeof start) && std::memcmp(start, signature, sizeof signature) == 0;
}

std::optional<RgbaImage> decode(ByteSource& source, const PngLimits& limits, std::string& error) {
    if (!has_png_signature(source)) {
        error = "not a PNG file";
        return std::nullopt;
    }
    Contents contents;
    if (!read_chunks(source, limits, contents, error)) return std::nullopt;
    RgbaImage image;
    image.width = contents.layout.width;
    image.height = contents.layout.height;
    const std::size_t filtered = filtered_bytes(contents.layout);
    const RowPlace place = place_rows(contents.layout, filtered, image);
    std::string reason;
    const bool inflated = inflate(contents, place.rows, filtered, reason);
    contents.compressed.reset();
    if (!inflated || !reconstruct(contents.layout, contents.colours, place.rows, image, reason)) {
        error = corrupt(reason);
        return std::nullopt;
    }
    image.pixels.resize(image.pixel_count());
    return image;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> data, const PngLimits& limits, std::string& error) {
    MemorySource source(data);
    return decode(source, limits, error);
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
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = path + ": cannot read: " + std::strerror(errno);
        return std::nullopt;
    }
    // The chunks are read as they come: the file is never held whole.
    std::setvbuf(file.get(), nullptr, _IOFBF, std::size_t{1} << 16);
    FileSource source(file.get(), static_cast<std::size_t>(size));
    std::optional<RgbaImage> image;
    try {
        image = decode(source, limits, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!image && std::ferror(file.get())) error = "cannot read";
    if (!image) error = path + ": " + error;
    return image;
}

}  // namespace artifact_scan
