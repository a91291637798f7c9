// SPDX-License-Identifier: MIT
// The self-contained HTML page of a stress report, and where it finds the
// pictures the report names.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace artifact_scan {

// Where the pictures a report names are found. Paths in the report are as
// the run was given them; a report read later, on another machine, usually
// sits in a folder with its files, so a path is looked for under
// `report_folder`, as it stands, with its folders and then by file name. A
// saved report comes from anywhere, so only files in or below its folder
// are read (no absolute path elsewhere, no `..` or link out of it), and
// what is embedded is decoded and encoded again, never copied byte for byte.
struct ReportPictures {
    std::filesystem::path report_folder;
    // Heat maps the run drew without writing them (--html without
    // --heatmap), by device in the report's order.
    std::vector<std::optional<std::string>> heat_map_pngs;
    // Where the page is written, for links to the full-size files beside
    // it; empty for `report_folder`.
    std::filesystem::path page_folder = {};
    // The page of the run just made names the files it wrote itself, which
    // are read where they are.
    bool own_run = false;
};

// A page shows at most this many of a device's kept frames, and says how
// many more there are.
inline constexpr std::size_t most_page_evidence = 50;

// The stress report as one self-contained HTML page (see report_page.h):
// the verdict banner, the run's facts and settings, and per device its
// identity, results, charts over the run (frames per second; GPU errors,
// injected faults seen and scanner faults per interval; each kind of
// sensor), the heat map and thumbnails of the frames kept as evidence.
// A run on several devices has a section per device, each named by its id;
// a device that could not be tested says why. Nothing, with a one-line
// reason in `error`, for a document that is not a stress report of a
// version this tool reads (2 or 3).
std::optional<std::string> report_html(const nlohmann::ordered_json& report, const ReportPictures& pictures,
                                       std::string& error);

}  // namespace artifact_scan
