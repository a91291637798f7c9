// SPDX-License-Identifier: MIT
// The pictures a report names, for its page: found only where the report's rules allow, read and decoded once
// each, encoded again before they are embedded, and linked from the page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "image/rgba_image.h"
#include "report/report_html.h"
#include "report/report_page.h"

namespace artifact_scan {

// What became of a picture the report names.
enum class Found { picture, missing, outside, unreadable };

// Pictures decoded once each, however often a report names them; the
// cache is emptied when it would hold more pixels than a few full frames.
// A report comes from anywhere and names files as it likes, so this is the
// one place the page opens them, after `ReportPictures`' rules allow it.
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
    // The file `named` stands for, resolved through every link.
    std::optional<std::string> locate(const std::string& named, Found& found) const;
    bool inside(const std::filesystem::path& real) const;

    const ReportPictures& pictures_;
    std::filesystem::path folder_;
    std::map<std::string, std::shared_ptr<const RgbaImage>> decoded_;
    std::size_t held_pixels_ = 0;
};

// The picture as the page embeds it: encoded again by our own writer, so
// nothing but its pixels (no chunk, no trailer after its end) reaches the page.
std::optional<PageImage> page_image(std::string caption, const RgbaImage& image);

}  // namespace artifact_scan
