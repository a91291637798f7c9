// SPDX-License-Identifier: MIT
// Reading a PNG file into an RGBA image: chunks, inflating and reconstruction
// put together.

#include "png/png_reader.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "kiv/fresh_pages.h"
#include "png/png_chunks.h"
#include "png/png_inflate.h"
#include "png/png_layout.h"
#include "png/png_reconstruct.h"
#include "png/png_samples.h"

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
    // In bytes, digits grouped: rounded to MiB, a size just past the limit
    // would read as the limit itself.
    const auto grouped = [](std::size_t value) {
        std::string digits = std::to_string(value);
        for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
        return digits;
    };
    if (pixel_count > limits.max_pixels)
        return "image of " + size + " would need " + grouped(pixel_count * 4) + " bytes, more than the limit of " +
               grouped(limits.max_pixels * 4);
    return std::nullopt;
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

// The vector fills its memory with zeros: its pages are made present first.
void resize_fresh(std::vector<kiv::vec4u8>& pixels, std::size_t count) {
    pixels.reserve(count);
    kiv::populate_fresh_pages(pixels.data(), count * sizeof(kiv::vec4u8));
    pixels.resize(count);
}

RowPlace place_rows(const Layout& layout, std::size_t filtered, RgbaImage& image) {
    const std::size_t pixel_bytes = image.pixel_count() * sizeof(kiv::vec4u8);
    RowPlace place;
    if (!layout.interlaced && filtered <= pixel_bytes + layout.height) {
        const std::size_t bytes = std::max(pixel_bytes, filtered);
        resize_fresh(image.pixels, (bytes + sizeof(kiv::vec4u8) - 1) / sizeof(kiv::vec4u8));
        place.rows = reinterpret_cast<std::uint8_t*>(image.pixels.data()) + bytes - filtered;
    } else {
        resize_fresh(image.pixels, image.pixel_count());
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

// How far the inflater has got, for a reconstruction that follows it on
// another thread: the bytes produced, and whether it has ended (finished,
// or stopped at an error). Written by the reading thread, read by the
// follower; the mutex that guards the value makes the rows below each value
// published visible to the follower that reads it. Not an atomic's own
// wait: in the Windows build's C++ library (GCC 12's, without futexes) that
// wait can miss its notification, and a follower slept for good under Wine
// while the reading thread waited to join it.
class InflateProgress {
public:
    void publish(std::size_t produced, bool ended = false) {
        {
            const std::lock_guard lock(mutex_);
            value_ = static_cast<std::uint32_t>(produced << 1 | (ended ? 1 : 0));
        }
        changed_.notify_one();
    }
    // The next value after `seen`, waiting for it.
    std::uint32_t next_after(std::uint32_t seen) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return value_ != seen; });
        return value_;
    }
    std::uint32_t now() {
        const std::lock_guard lock(mutex_);
        return value_;
    }
    static std::size_t produced(std::uint32_t value) { return value >> 1; }
    static bool ended(std::uint32_t value) { return (value & 1) != 0; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Image data is below 2^31 bytes (the pixel budget keeps it far lower).
    std::uint32_t value_ = 0;
};

// Above this many bytes of rows, the reconstruction follows the inflater on
// a thread of its own instead of running after it: it is a fifth of a
// decode's time, and the rows it reads are still in the cache.
constexpr std::size_t rows_worth_a_thread = std::size_t{4} << 20;

// What reading the chunks yields: the header, the colours of PLTE and tRNS,
// and the image with its rows inflated into the room made for them and
// reconstructed from there.
struct Decoding {
    Layout layout;
    Colours colours;
    RgbaImage image;
    RowPlace rows;
    std::unique_ptr<ZlibStream> stream;  // from the first IDAT chunk on
    std::optional<RowReconstruction> reconstruction;
    InflateProgress progress;
    std::size_t published = 0;  // the last progress the follower was told
    bool reconstructed = true;
    std::string reconstruction_error;
    std::jthread follower;  // declared last, so it is joined before the rest goes

    // At the first IDAT chunk: the room for the rows, the stream and the
    // reconstruction, on its own thread for a large image.
    void start(std::size_t filtered) {
        image.width = layout.width;
        image.height = layout.height;
        rows = place_rows(layout, filtered, image);
        stream = std::make_unique<ZlibStream>(rows.rows, filtered);
        reconstruction.emplace(layout, colours, rows.rows, !rows.own, image);
        if (filtered < rows_worth_a_thread) return;
        try {
            follower = std::jthread([this] { follow(); });
        } catch (const std::system_error&) {
            // Reconstructed after the inflater instead.
        }
    }

    // Wakes the follower for every step of inflated data, not every part of
    // a chunk: waking it costs more than a few rows.
    void report_progress() {
        constexpr std::size_t step = std::size_t{1} << 20;
        if (!follower.joinable() || stream->produced() < published + step) return;
        published = stream->produced();
        progress.publish(published);
    }

    void follow() {
        for (std::uint32_t seen = progress.now();; seen = progress.next_after(seen)) {
            const bool ended = InflateProgress::ended(seen);
            reconstructed = reconstruction->advance(InflateProgress::produced(seen), ended, reconstruction_error);
            if (!reconstructed || reconstruction->done() || ended) return;
        }
    }

    // Lets the follower finish and waits for it; or reconstructs now.
    bool finish_reconstruction(std::string& error) {
        if (!reconstruction) return false;
        if (follower.joinable()) {
            progress.publish(stream->produced(), true);
            follower.join();
        } else {
            reconstructed = reconstruction->advance(stream->produced(), true, reconstruction_error);
        }
        error = reconstruction_error;
        return reconstructed && reconstruction->done();
    }

    ~Decoding() {
        // A follower still waiting (reading stopped at an error) ends now.
        if (follower.joinable()) progress.publish(stream->produced(), true);
    }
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
bool read_chunks(ByteSource& source, const PngLimits& limits, Decoding& decoding, std::string& error) {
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
    const Layout& layout = decoding.layout;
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
            decoding.layout = *parsed;
            seen_header = true;
            // Checked before any memory is taken for the image.
            if (const auto limit = exceeded_limit(layout, limits)) {
                error = *limit;
                return false;
            }
        } else if (image_data && stage != Stage::after_data) {
            if (!decoding.stream) {
                if (layout.colour_type == palette && !seen_palette) return damaged("missing PLTE before IDAT");
                decoding.start(filtered_bytes(layout));
            }
            ZlibStream& stream = *decoding.stream;
            data = chunks.read_data_in_parts([&](const std::uint8_t* part, std::size_t size) {
                if (stream.feed(part, size) == ZlibStream::State::inflating) decoding.report_progress();
            });
            if (stream.state() == ZlibStream::State::corrupt) return damaged("corrupt compressed data");
            if (stream.state() == ZlibStream::State::too_much_data) return damaged("too much image data");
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
            if (data == ChunkData::intact && used) read_palette(entries, header.length, decoding.colours);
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
                data == ChunkData::intact && read_transparency(layout, values, header.length, decoding.colours);
        } else {
            data = chunks.skip_data();
        }
        if (data == ChunkData::truncated || (data == ChunkData::bad_crc && header.critical()))
            return damaged(data_problem(data, header));
        if (header.is("IEND")) break;
    }
    if (!decoding.stream) return damaged("no image data");
    if (decoding.stream->state() != ZlibStream::State::finished ||
        decoding.stream->produced() != filtered_bytes(layout))
        return damaged("not enough image data");
    return true;
}

std::optional<RgbaImage> decode(ByteSource& source, const PngLimits& limits, std::string& error) {
    if (!has_png_signature(source)) {
        error = "not a PNG file";
        return std::nullopt;
    }
    Decoding decoding;
    if (!read_chunks(source, limits, decoding, error)) return std::nullopt;
    std::string reason;
    if (!decoding.finish_reconstruction(reason)) {
        error = corrupt(reason);
        return std::nullopt;
    }
    decoding.image.pixels.resize(decoding.image.pixel_count());
    return std::move(decoding.image);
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
