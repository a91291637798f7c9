#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace artifact_scan {

// The report versions this tool reads: 3, and 2 (whose device sections
// have no id, outputs or start error).
inline constexpr int oldest_readable_report = 2;
inline constexpr int newest_readable_report = 3;

// A stress report read from a file (`stress --json`): nothing, with one
// line naming the file, for a file that is missing or not a regular file,
// too large to be a report, unreadable, not JSON, not a stress report of
// artifact-scan, or of a version this tool does not read.
std::optional<nlohmann::ordered_json> read_report_file(const std::string& path, std::string& error);

}  // namespace artifact_scan
