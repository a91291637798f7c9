// SPDX-License-Identifier: MIT
// The pictures a report names: where they may be read from, the cache of them decoded, and the page's copy and
// link of each.

#include "report/report_pictures.h"

#include <cctype>
#include <cstdint>
#include <limits>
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
// Pictures kept decoded: a frame of the largest size the reader takes
// (128 MiB of RGBA); past that a picture is decoded again at its next use.
constexpr std::size_t most_held_pixels = std::size_t{1} << 25;

// The pixels a PNG's header claims, read before anything is inflated, so a
// picture the budget cannot take costs nothing; 0 for bytes that are no
// PNG header (the decoder then says what is wrong with them).
std::size_t claimed_pixels(const std::string& png) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || png.compare(0, 8, reinterpret_cast<const char*>(signature), 8) != 0 ||
        png.compare(12, 4, "IHDR") != 0)
        return 0;
    const auto big_endian = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t index = at; index < at + 4; ++index) value = value << 8 | static_cast<unsigned char>(png[index]);
        return value;
    };
    const std::uint64_t pixels = big_endian(16) * big_endian(20);
    constexpr std::uint64_t most = std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(pixels > most ? most : pixels);
}

}  // namespace

// A file found for a name: opened, and where it lies.
struct PictureCache::Located {
    OpenedFile file;
    std::string path;
};

PictureCache::PictureCache(const ReportPictures& pictures) : pictures_(pictures) {
    std::error_code code;
    folder_ = fs::weakly_canonical(fs::absolute(pictures.report_folder.empty() ? "." : pictures.report_folder, code),
                                   code);
    real_folder_ = real_folder_path(folder_.string()).value_or(folder_.string());
}

std::shared_ptr<const RgbaImage> PictureCache::picture(const std::string& named, Found& found) {
    auto located = locate(named, found);
    if (!located) return nullptr;
    const FileIdentity& identity = located->file.identity();
    // The budget only shrinks: a picture it could not take once it never
    // takes, and is not read again to find that out.
    if (past_budget_.contains(identity)) {
        found = Found::over_budget;
        return nullptr;
    }
    std::shared_ptr<const RgbaImage> image;
    if (const auto cached = decoded_.find(identity); cached != decoded_.end()) {
        image = cached->second;
        if (!image) {
            found = Found::unreadable;
            return nullptr;
        }
    } else {
        std::string reason;
        const auto bytes = located->file.read_all(most_picture_bytes, reason);
        const std::size_t claimed = bytes ? claimed_pixels(*bytes) : 0;
        if (claimed > most_page_pixels - used_pixels_) {
            past_budget_.insert(identity);
            found = Found::over_budget;
            return nullptr;
        }
        if (bytes) image = decode(*bytes);
        // A picture that fails to decode is remembered as such; one that
        // decodes is kept while the cache has room.
        const std::size_t pixels = image ? image->pixels.size() : 0;
        if (held_pixels_ + pixels <= most_held_pixels) {
            held_pixels_ += pixels;
            decoded_.emplace(identity, image);
        }
        if (!image) {
            found = Found::unreadable;
            return nullptr;
        }
    }
    if (image->pixels.size() > most_page_pixels - used_pixels_) {
        past_budget_.insert(identity);
        found = Found::over_budget;
        return nullptr;
    }
    used_pixels_ += image->pixels.size();
    found = Found::picture;
    return image;
}

std::optional<FileLink> PictureCache::link(const std::string& named) {
    Found found_as = Found::missing;
    const auto found = locate(named, found_as);
    if (!found) return std::nullopt;
    std::error_code code;
    const fs::path absolute = fs::absolute(found->path, code);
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

std::optional<PictureCache::Located> PictureCache::locate(const std::string& named, Found& found) const {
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
        // The name's links are resolved first and the file opened at the
        // end of them without following another, so a link swapped in
        // meanwhile is refused rather than followed; where the file lies is
        // then asked of what was opened, so a folder swapped for a link
        // meanwhile cannot lead outside either.
        std::error_code code;
        const fs::path resolved = fs::canonical(candidates[index], code);
        if (code) continue;
        // Only the first candidate of the run's own page, the path exactly as
        // the run wrote it, may lie outside the report's folder. Nothing
        // outside it is even opened (opening a device can do something), nor
        // anything but a regular file.
        const bool trusted = pictures_.own_run && index == 0;
        if (!trusted && !inside(resolved, folder_)) {
            found = Found::outside;
            continue;
        }
        if (!fs::is_regular_file(fs::symlink_status(resolved, code))) continue;
        std::string reason;
        auto file = OpenedFile::open(resolved.string(), reason);
        if (!file) continue;
        // Asked again of what was opened, in the system's own spelling: a
        // folder swapped for a link since cannot lead outside either. Where
        // the system cannot tell, the check on the name stands.
        const std::optional<std::string> real = file->real_path();
        if (!trusted && real && !inside(*real, real_folder_)) {
            found = Found::outside;
            continue;
        }
        return Located{std::move(*file), resolved.string()};
    }
    return std::nullopt;
}

bool PictureCache::inside(const fs::path& real, const fs::path& folder) {
    const fs::path relative = real.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

std::optional<PageImage> page_image(std::string caption, const RgbaImage& image) {
    std::string error;
    const auto png = encode_png(image, error);
    if (!png) return std::nullopt;
    return PageImage{std::move(caption), std::string(png->begin(), png->end()), image.width, image.height, {}};
}

}  // namespace artifact_scan
