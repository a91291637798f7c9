// Writes the PNG files the compare benchmark times: for each size, a noisy
// picture, a copy with a few hundred changed pixels and an identical copy
// (the same file).
// The picture is a smooth gradient under per-channel noise, so the files are
// neither flat (trivial to inflate) nor random (stored almost raw).
//
//   make_png_pairs FOLDER WxH...   writes FOLDER/WxH/{noisy,changed,identical}.png

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "common/output_file.h"
#include "image/rgba_image.h"
#include "png/png_writer.h"

namespace {

constexpr int changed_pixels = 300;

artifact_scan::RgbaImage noisy_picture(unsigned width, unsigned height) {
    artifact_scan::RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(image.pixel_count());
    std::mt19937 random(width * 31 + height);
    std::uniform_int_distribution<int> noise(-24, 24);
    auto channel = [&](unsigned value) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value % 256) + noise(random), 0, 255));
    };
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            image.pixels[std::size_t{y} * width + x] = {channel(x * 255 / width), channel(y * 255 / height),
                                                        channel((x + y) / 16), 255};
    return image;
}

bool write(const std::string& path, const artifact_scan::RgbaImage& image) {
    std::string error;
    const auto target = artifact_scan::check_output("make_png_pairs", path, error);
    if (target && artifact_scan::save_png(*target, image, error)) return true;
    std::fprintf(stderr, "make_png_pairs: %s\n", error.c_str());
    return false;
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
        const std::string folder = std::string(argv[1]) + "/" + argv[index];
        std::filesystem::create_directories(folder);
        artifact_scan::RgbaImage image = noisy_picture(width, height);
        if (!write(folder + "/noisy.png", image)) return 1;
        std::filesystem::copy_file(folder + "/noisy.png", folder + "/identical.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::mt19937 random(7);
        for (int change = 0; change < changed_pixels; ++change) image.pixels[random() % image.pixel_count()].y ^= 0x40;
        if (!write(folder + "/changed.png", image)) return 1;
    }
    return 0;
}
