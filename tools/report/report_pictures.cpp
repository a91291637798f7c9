// SPDX-License-Identifier: MIT
// The pictures a report names: where they may be read from, the cache of them decoded, and the page's copy and
// link of each.

#include "report/report_pictures.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_format.h"
#include "png/png_reader.h"
#include "png/png_writer.h"

namespace artifact_scan {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t most_picture_bytes = std::size_t{64} << 20;
constexpr std::size_t most_held_pixels = std::size_t{64} << 20;

std::optional<std::string> read_whole(const std::string& file) {
    std::error_code code;
    if (fs::file_size(file, code) > most_picture_bytes || code) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (!stream) return std::nullopt;
    return bytes.str();
}

}  // namespace

PictureCache::PictureCache(const ReportPictures& pictures) : pictures_(pictures) {
    std::error_code code;
    folder_ = fs::weakly_canonical(fs::absolute(pictures.report_folder.empty() ? "." : pictures.report_folder, code),
                                   code);
}

std::shared_ptr<const RgbaImage> PictureCache::picture(const std::string& named, Found& found) {
    const auto file = locate(named, found);
    if (!file) return nullptr;
    const auto cached = decoded_.find(*file);
    if (cached != decoded_.end()) {
        found = cached->second ? Found::picture : Found::unreadable;
        return cached->second;
    }
    std::shared_ptr<const RgbaImage> image;
    if (const auto bytes = read_whole(*file)) image = decode(*bytes);
    found = image ? Found::picture : Found::unreadable;
    const std::size_t pixels = image ? image->pixels.size() : 0;
    if (held_pixels_ + pixels > most_held_pixels) {
        decoded_.clear();
        held_pixels_ = 0;
    }
    held_pixels_ += pixels;
    decoded_.emplace(*file, image);
    return image;
}

std::optional<FileLink> PictureCache::link(const std::string& named) {
    Found found_as = Found::missing;
    const auto found = locate(named, found_as);
    if (!found) return std::nullopt;
    std::error_code code;
    const fs::path absolute = fs::absolute(*found, code);
    const fs::path page_folder = fs::weakly_canonical(
        fs::absolute(pictures_.page_folder.empty() ? pictures_.report_folder : pictures_.page_folder, code), code);
    fs::path relative = absolute.lexically_normal().lexically_relative(page_folder.lexically_normal());
    const bool is_relative = !relative.empty();
    const std::string path = (is_relative ? relative : absolute).generic_string();
    std::string href = is_relative ? "" : "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos)
            href += static_cast<char>(c);
        else
            href += format("%%%02X", c);
    }
    return FileLink{fs::path(named).filename().string(), href};
}

std::shared_ptr<const RgbaImage> PictureCache::decode(const std::string& png) {
    std::string error;
    auto image = decode_png({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}, PngLimits{}, error);
    return image ? std::make_shared<const RgbaImage>(std::move(*image)) : nullptr;
}

std::optional<std::string> PictureCache::locate(const std::string& named, Found& found) const {
    found = Found::missing;
    if (named.empty()) return std::nullopt;
    const fs::path given(named);
    std::vector<fs::path> candidates;
    if (pictures_.own_run) candidates.push_back(given);
    for (const fs::path& candidate :
         {pictures_.report_folder / given, pictures_.report_folder / given.relative_path(),
          pictures_.report_folder / given.filename()})
        candidates.push_back(candidate);
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        std::error_code code;
        const fs::path real = fs::canonical(candidates[index], code);
        if (code || !fs::is_regular_file(real, code)) continue;
        // Only the first candidate of the run's own page, the path exactly as
        // the run wrote it, may lie outside the report's folder.
        const bool trusted = pictures_.own_run && index == 0;
        if (!trusted && !inside(real)) {
            found = Found::outside;
            continue;
        }
        return real.string();
    }
    return std::nullopt;
}

bool PictureCache::inside(const fs::path& real) const {
    const fs::path relative = real.lexically_relative(folder_);
    return !relative.empty() && *relative.begin() != "..";
}

std::optional<PageImage> page_image(std::string caption, const RgbaImage& image) {
    std::string error;
    const auto png = encode_png(image, error);
    if (!png) return std::nullopt;
    return PageImage{std::move(caption), std::string(png->begin(), png->end()), image.width, image.height, {}};
}

}  // namespace artifact_scan
