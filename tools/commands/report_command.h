// SPDX-License-Identifier: MIT
// `artifact-scan report` as the command line hands it over: a saved report in, a page out.
#pragma once

#include <string>

namespace artifact_scan {

struct ReportSettings {
    std::string report_path;  // a report written by `stress --json`
    std::string html_path;    // "-" for stdout
};

// `artifact-scan report REPORT.json --html FILE`: the same page `stress
// --html` writes, from a saved report, so reports collected from many
// machines become pages. Pictures the report names (heat map, saved frames)
// are read from where it names them or from beside the report. Exit status
// 0, or 2 with one line for a file that cannot be read or is no report.
int run_report_command(const ReportSettings& settings);

}  // namespace artifact_scan
