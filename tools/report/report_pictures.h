// SPDX-License-Identifier: MIT
// The pictures a report names, for its page: found only where the report's rules allow, read and decoded once
// each within a budget per page, encoded again before they are embedded, and linked from the page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "image/rgba_image.h"
#include "platform/opened_file.h"
#include "report/report_html.h"
#include "report/report_page.h"

namespace artifact_scan {

// What became of a picture the report names; `over_budget` is a picture
// left out because the page has shown its most pixels already.
enum class Found { picture, missing, outside, unreadable, over_budget };

// The most pixels of pictures one page takes in, counted at every use
// (a picture shown twice counts twice, as it is drawn or encoded twice):
// 64 frames at 1920x1080, 4 of the largest pictures the reader takes. It
// bounds the time and memory of a page that names huge pictures, or one
// picture a thousand times.
inline constexpr std::size_t most_page_pixels = std::size_t{128} << 20;

// Pictures decoded once each, however often a report names them, by the
// file's identity (the same file under two names is decoded once; a file
// rewritten since is decoded again). The cache holds at most a few full
// frames; pictures past that are decoded at each use, within the page's
// budget. A report comes from anywhere and names files as it likes, so
// this is the one place the page opens them, after `ReportPictures`' rules
// allow it, and the rules are checked on the file opened, not on its name.
class PictureCache {
public:
    explicit PictureCache(const ReportPictures& pictures);

    // The picture `named` decoded, from where the report's rules allow.
    std::shared_ptr<const RgbaImage> picture(const std::string& named, Found& found);

    // Where the file `named` is, as a link from the page: where the page's
    // pictures are read from (nothing for a file outside what a report may
    // name), relative to the page's folder where it can be, each byte
    // outside the safe set percent-encoded.
    std::optional<FileLink> link(const std::string& named);

    // PNG bytes the run handed over rather than named, decoded with the
    // same limits as a file.
    static std::shared_ptr<const RgbaImage> decode(const std::string& png);

private:
    struct Located;
    // The file `named` stands for, opened, and where it lies.
    std::optional<Located> locate(const std::string& named, Found& found) const;
    static bool inside(const std::filesystem::path& real, const std::filesystem::path& folder);

    const ReportPictures& pictures_;
    std::filesystem::path folder_;       // the report's folder, as names resolve
    std::filesystem::path real_folder_;  // the same, as the system names open files
    std::map<FileIdentity, std::shared_ptr<const RgbaImage>> decoded_;
    std::set<FileIdentity> past_budget_;
    std::size_t held_pixels_ = 0;
    std::size_t used_pixels_ = 0;
};

// The picture as the page embeds it: encoded again by our own writer, so
// nothing but its pixels (no chunk, no trailer after its end) reaches the page.
std::optional<PageImage> page_image(std::string caption, const RgbaImage& image);

}  // namespace artifact_scan
