// SPDX-License-Identifier: MIT
// Writes the PNG files the compare benchmark times. For each size and each
// encoding (RGB or RGBA; zlib level 1 or 9 with a filter chosen row by row,
// level 6 with Paeth on every row, or stored) a realistic picture, a copy
// with 300 changed pixels, the same pixels encoded another way, a noisy
// picture, and byte-identical copies of both.
//
// The realistic picture is what a renderer shows: a sky gradient, shaded
// shapes, a textured floor and a little grain, so the writer's adaptive
// filter choice picks a different filter from row to row, as encoders do. The
// noisy one is a smooth gradient under per-channel noise of ±24: at RGB zlib
// stores most of it.
//
//   make_png_pairs FOLDER WxH...
//     writes FOLDER/WxH/{rgb,rgba}-z{1,9}/
//       {realistic,realistic_copy,realistic_recoded,changed,noisy,noisy_copy}.png

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "png/png_writer.h"

namespace {

constexpr int changed_pixels = 300;

struct Picture {
    artifact_scan::RgbaImage image;

    Picture(unsigned width, unsigned height) : image{width, height, std::vector<kiv::vec4u8>(std::size_t{width} * height)} {}
    std::uint8_t* at(unsigned x, unsigned y) {
        return reinterpret_cast<std::uint8_t*>(image.pixels.data() + std::size_t{y} * image.width + x);
    }
};

std::uint8_t clamp_byte(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0)); }

Picture realistic_picture(unsigned width, unsigned height) {
    Picture picture(width, height);
    std::mt19937 random(width * 17 + height);
    std::uniform_int_distribution<int> grain(-2, 2);
    const double horizon = height * 0.55;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double v = static_cast<double>(y) / height;
            double r, g, b;
            if (y < horizon) {  // sky: a smooth gradient, a sun
                r = 90 + 80 * v;
                g = 140 + 60 * v;
                b = 230 - 30 * v;
                const double dx = u - 0.75, dy = v - 0.2;
                const double sun = std::exp(-(dx * dx + dy * dy) * 60);
                r += 160 * sun;
                g += 130 * sun;
                b += 40 * sun;
            } else {  // floor: tiles in perspective, grain
                const double depth = (y - horizon + 1) / (height - horizon);
                const double tile_u = (u - 0.5) / depth * 8;
                const double tile_v = 4 / depth;
                const bool dark = (static_cast<int>(std::floor(tile_u)) + static_cast<int>(tile_v)) % 2 != 0;
                const double shade = 0.5 + 0.5 * depth;
                r = (dark ? 70 : 150) * shade + grain(random);
                g = (dark ? 60 : 130) * shade + grain(random);
                b = (dark ? 50 : 100) * shade + grain(random);
            }
            // Three shaded boxes standing on the floor.
            for (int box = 0; box < 3; ++box) {
                const double left = 0.1 + box * 0.3, right = left + 0.15;
                const double top = 0.35 + box * 0.05, bottom = 0.7 + box * 0.05;
                if (u >= left && u < right && v >= top && v < bottom) {
                    const double light = 0.6 + 0.4 * (u - left) / (right - left);
                    r = (box == 0 ? 200 : 60) * light;
                    g = (box == 1 ? 190 : 70) * light;
                    b = (box == 2 ? 210 : 80) * light;
                }
            }
            std::uint8_t* pixel = picture.at(x, y);
            pixel[0] = clamp_byte(r);
            pixel[1] = clamp_byte(g);
            pixel[2] = clamp_byte(b);
            pixel[3] = 255;
        }
    }
    return picture;
}

Picture noisy_picture(unsigned width, unsigned height) {
    Picture picture(width, height);
    std::mt19937 random(width * 31 + height);
    std::uniform_int_distribution<int> noise(-24, 24);
    auto channel = [&](unsigned value) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value % 256) + noise(random), 0, 255));
    };
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            std::uint8_t* pixel = picture.at(x, y);
            pixel[0] = channel(x * 255 / width);
            pixel[1] = channel(y * 255 / height);
            pixel[2] = channel((x + y) / 16);
            pixel[3] = 255;
        }
    return picture;
}

struct Encoding {
    const char* name;
    bool alpha;
    int zlib_level;
    bool filter_per_row = true;
};
// Paeth on every row is what the tool's own writer and several other
// encoders write, and Paeth is the slowest filter to undo; stored files
// leave nothing to inflate, so every fixed cost shows.
constexpr Encoding encodings[] = {{"rgb-z1", false, 1},           {"rgb-z9", false, 9},
                                  {"rgba-z1", true, 1},           {"rgba-z9", true, 9},
                                  {"rgb-paeth", false, 6, false}, {"rgba-paeth", true, 6, false},
                                  {"rgb-z0", false, 0},           {"rgba-z0", true, 0}};

// The other encoding of the same pixels: the other filter choice, at
// another level, so that no byte of the image data need match.
Encoding recoded(const Encoding& encoding) {
    return {encoding.name, encoding.alpha, encoding.zlib_level == 6 ? 1 : 6, !encoding.filter_per_row};
}

// The tool's own writer at the given zlib level, a filter chosen row by row
// as most encoders choose them (the tool's own pictures have Paeth on every
// row).
bool write_png(const std::string& path, const Picture& picture, const Encoding& encoding) {
    std::string error;
    const auto bytes = artifact_scan::encode_png(picture.image, {encoding.alpha, encoding.zlib_level, encoding.filter_per_row}, error);
    if (!bytes) {
        std::fprintf(stderr, "make_png_pairs: %s\n", error.c_str());
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
    return std::fclose(file) == 0 && written;
}

bool write_set(const std::string& folder, unsigned width, unsigned height) {
    Picture realistic = realistic_picture(width, height);
    const Picture noisy = noisy_picture(width, height);
    Picture changed = realistic;
    std::mt19937 random(7);
    for (int change = 0; change < changed_pixels; ++change)
        changed.image.pixels[random() % (std::size_t{width} * height)].y ^= 0x40;  // distinct places at these sizes
    std::vector<std::thread> writers;
    std::vector<char> ok(std::size(encodings), 0);
    for (std::size_t index = 0; index < std::size(encodings); ++index)
        writers.emplace_back([&, index] {
            const Encoding& encoding = encodings[index];
            const std::string base = folder + "/" + encoding.name + "/";
            std::filesystem::create_directories(base);
            const auto copy = std::filesystem::copy_options::overwrite_existing;
            ok[index] = write_png(base + "realistic.png", realistic, encoding) &&
                        write_png(base + "realistic_recoded.png", realistic, recoded(encoding)) &&
                        write_png(base + "changed.png", changed, encoding) &&
                        write_png(base + "noisy.png", noisy, encoding) &&
                        std::filesystem::copy_file(base + "realistic.png", base + "realistic_copy.png", copy) &&
                        std::filesystem::copy_file(base + "noisy.png", base + "noisy_copy.png", copy);
        });
    for (std::thread& writer : writers) writer.join();
    return std::all_of(ok.begin(), ok.end(), [](char value) { return value != 0; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_png_pairs FOLDER WxH...\n");
        return 2;
    }
    for (int index = 2; index < argc; ++index) {
        unsigned width = 0;
        unsigned height = 0;
        if (std::sscanf(argv[index], "%ux%u", &width, &height) != 2 || width == 0 || height == 0) {
            std::fprintf(stderr, "make_png_pairs: not a size: %s\n", argv[index]);
            return 2;
        }
        if (!write_set(std::string(argv[1]) + "/" + argv[index], width, height)) {
            std::fprintf(stderr, "make_png_pairs: cannot write the pictures of %s\n", argv[index]);
            return 1;
        }
    }
    return 0;
}
