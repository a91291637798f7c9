// SPDX-License-Identifier: MIT
// The fleet's page: a merged fleet document (`merge --json`) as one
// self-contained HTML page, and the run pages it links to.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "report/report_page.h"

namespace artifact_scan {

// The page of the run a report holds, when it lies beside it: the file of
// the report's name with ".html" for its extension, in the report's own
// folder, found by the rules a run's page finds its pictures by (a regular
// file, no link out of the report's folder), linked relative to
// `page_folder`. Nothing when there is none.
std::optional<FileLink> run_page_beside(const std::string& report_path, const std::filesystem::path& page_folder);

// The merged document as one page, drawn from the document alone so that
// the page and the JSON never disagree: the fleet's verdict in a banner
// (a pass only for a fleet where every device is a GPU that ran clean and
// no host is missing), the hosts and devices worst first with each run's
// page linked where `run_pages` (by report path as the document names it)
// has one, the clean-frame fingerprints by device kind, and the hosts not
// tested with why. Every text from the reports is escaped.
std::string fleet_page_html(const nlohmann::ordered_json& merged, const std::map<std::string, FileLink>& run_pages);

}  // namespace artifact_scan
