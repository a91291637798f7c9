// SPDX-License-Identifier: MIT
// Writing an image as an 8-bit PNG file: rows filtered one by one, deflated by zlib, cut
// into IDAT chunks.

#include "png/png_writer.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace artifact_scan {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_u32(out, static_cast<std::uint32_t>(crc32_z(0, out.data() + start, out.size() - start)));
}

constexpr int paeth = 4;

// The five row filters, each writing the row as its differences from what
// the filter predicts from the byte `stride` to the left (a pixel), the one
// above, and the one above that to the left; `above` is all zeros for the
// first row.
void filter_row(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, unsigned stride,
                std::uint8_t* out) {
    switch (type) {
        case 0: std::memcpy(out, row, bytes); break;
        case 1:
            for (std::size_t at = 0; at < bytes; ++at)
                out[at] = static_cast<std::uint8_t>(row[at] - (at >= stride ? row[at - stride] : 0));
            break;
        case 2:
            for (std::size_t at = 0; at < bytes; ++at) out[at] = static_cast<std::uint8_t>(row[at] - above[at]);
            break;
        case 3:
            for (std::size_t at = 0; at < bytes; ++at) {
                const unsigned left = at >= stride ? row[at - stride] : 0;
                out[at] = static_cast<std::uint8_t>(row[at] - ((left + above[at]) >> 1));
            }
            break;
        case 4:
            for (std::size_t at = 0; at < bytes; ++at) {
                const int left = at >= stride ? row[at - stride] : 0;
                const int up = above[at];
                const int up_left = at >= stride ? above[at - stride] : 0;
                const int guess = left + up - up_left;
                const int to_left = guess > left ? guess - left : left - guess;
                const int to_up = guess > up ? guess - up : up - guess;
                const int to_up_left = guess > up_left ? guess - up_left : up_left - guess;
                const int predicted = to_left <= to_up && to_left <= to_up_left ? left : to_up <= to_up_left ? up : up_left;
                out[at] = static_cast<std::uint8_t>(row[at] - predicted);
            }
            break;
    }
}

// The usual estimate of how well a filtered row compresses: the sum of its
// bytes read as signed differences, so small steps either way count little.
std::size_t cost(const std::uint8_t* filtered, std::size_t bytes) {
    std::size_t sum = 0;
    for (std::size_t at = 0; at < bytes; ++at) sum += filtered[at] < 128 ? filtered[at] : 256 - filtered[at];
    return sum;
}

// zlib's output, cut into IDAT chunks of a fixed size as it comes.
class ImageData {
public:
    ImageData(std::vector<std::uint8_t>& out, int level) : out_(out) {
        // zlib's default window and memory level, named, so that every
        // platform compresses alike: the same image gives the same file.
        // The strategy suits filtered rows, whose bytes are small numbers.
        if (deflateInit2(&zlib_, level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) throw std::bad_alloc();
        zlib_.next_out = chunk_.data();
        zlib_.avail_out = static_cast<uInt>(chunk_.size());
    }
    ~ImageData() { deflateEnd(&zlib_); }
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    void add(const std::uint8_t* data, std::size_t size) { deflate_all(data, size, Z_NO_FLUSH); }
    void finish() {
        deflate_all(nullptr, 0, Z_FINISH);
        if (zlib_.avail_out < chunk_.size()) put_chunk(out_, "IDAT", chunk_.data(), chunk_.size() - zlib_.avail_out);
    }

private:
    // With the output emptied whenever it is full, each call makes progress
    // until the input is taken (or, to finish, the stream ends).
    void deflate_all(const std::uint8_t* data, std::size_t size, int flush) {
        zlib_.next_in = const_cast<Bytef*>(data);
        zlib_.avail_in = static_cast<uInt>(size);
        for (;;) {
            const int result = deflate(&zlib_, flush);
            if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib refused its stream");
            if (zlib_.avail_out == 0) {
                put_chunk(out_, "IDAT", chunk_.data(), chunk_.size());
                zlib_.next_out = chunk_.data();
                zlib_.avail_out = static_cast<uInt>(chunk_.size());
            } else if (flush == Z_FINISH ? result == Z_STREAM_END : zlib_.avail_in == 0) {
                return;
            }
        }
    }

    std::vector<std::uint8_t>& out_;
    z_stream zlib_{};
    // Large enough that a chunk's 12 bytes of frame cost nothing, small
    // enough for a reader that checks each chunk's CRC before it inflates.
    std::vector<std::uint8_t> chunk_ = std::vector<std::uint8_t>(std::size_t{64} << 10);
};

std::vector<std::uint8_t> encode(const RgbaImage& image, const PngEncoding& encoding) {
    const unsigned stride = encoding.alpha ? 4 : 3;
    const std::size_t bytes = std::size_t{image.width} * stride;
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t header[13] = {};
    for (int at = 0; at < 4; ++at) {
        header[at] = static_cast<std::uint8_t>(image.width >> (24 - 8 * at));
        header[4 + at] = static_cast<std::uint8_t>(image.height >> (24 - 8 * at));
    }
    header[8] = 8;                          // bits a sample
    header[9] = encoding.alpha ? 6 : 2;     // RGBA or RGB; compression, filter method, interlacing 0
    put_chunk(out, "IHDR", header, sizeof header);

    // The row and the one above it as samples, and each filter's version of
    // the row behind room for its filter byte.
    std::vector<std::uint8_t> row(bytes), above(bytes, 0);
    std::array<std::vector<std::uint8_t>, 5> filtered;
    for (auto& candidate : filtered) candidate.resize(1 + bytes);
    ImageData data(out, encoding.zlib_level);
    for (unsigned y = 0; y < image.height; ++y) {
        const kiv::vec4u8* pixels = image.pixels.data() + std::size_t{y} * image.width;
        if (encoding.alpha) {
            std::memcpy(row.data(), pixels, bytes);
        } else {
            for (std::size_t x = 0; x < image.width; ++x) std::memcpy(row.data() + 3 * x, pixels + x, 3);
        }
        int best = paeth;
        if (encoding.filter_per_row) {
            std::size_t best_cost = 0;
            for (int type = 0; type < 5; ++type) {
                filter_row(type, row.data(), above.data(), bytes, stride, filtered[type].data() + 1);
                // Of filters that tie, the lowest type.
                const std::size_t this_cost = cost(filtered[type].data() + 1, bytes);
                if (type == 0 || this_cost < best_cost) {
                    best = type;
                    best_cost = this_cost;
                }
            }
        } else {
            filter_row(paeth, row.data(), above.data(), bytes, stride, filtered[paeth].data() + 1);
        }
        filtered[best][0] = static_cast<std::uint8_t>(best);
        data.add(filtered[best].data(), 1 + bytes);
        row.swap(above);
    }
    data.finish();
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, std::string& error) {
    return encode_png(image, PngEncoding{}, error);
}

std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, const PngEncoding& encoding,
                                                    std::string& error) {
    if (image.width == 0 || image.height == 0 || image.pixels.size() != image.pixel_count()) {
        error = "no image to write";
        return std::nullopt;
    }
    // Rows of 2^30 bytes and more would not go to zlib in one call; no
    // image the tool makes comes near.
    if (image.width >= (1u << 28) || image.height > 0x7fffffffu) {
        error = "cannot encode PNG: the image is too large";
        return std::nullopt;
    }
    if (encoding.zlib_level < 0 || encoding.zlib_level > 9) {
        error = "cannot encode PNG: zlib level " + std::to_string(encoding.zlib_level) + " is not 0 to 9";
        return std::nullopt;
    }
    try {
        return encode(image, encoding);
    } catch (const std::bad_alloc&) {
        error = "cannot encode PNG: out of memory";
    } catch (const std::runtime_error& failure) {
        error = std::string("cannot encode PNG: ") + failure.what();
    }
    return std::nullopt;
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
