// SPDX-License-Identifier: MIT
// Reading a stress report from a file, bounded in size, depth and values,
// and the report versions this tool reads.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace artifact_scan {

// The report versions this tool reads: 3, and 2 (whose device sections
// have no id, outputs or start error).
inline constexpr int oldest_readable_report = 2;
inline constexpr int newest_readable_report = 3;

// Reports come from other machines and shared folders, so they are read as
// hostile: the whole file at most this large, nested at most this deep,
// with at most this many values (what a long run at the default interval
// holds, many times over) and keys per object, so a file costs memory and
// time in proportion to a real report, never a crash or gigabytes.
inline constexpr std::size_t most_report_bytes = std::size_t{64} << 20;
inline constexpr int most_report_depth = 64;
inline constexpr std::size_t most_report_values = 4'000'000;
// The keys of one object: a report's widest (its settings, an interval's
// sensors) hold a few dozen.
inline constexpr std::size_t most_object_keys = 256;

// A stress report from its text: nothing, with a one-line reason, for text
// that is not JSON, too deep or too large, not a stress report of
// artifact-scan, of a version this tool does not read, or with any field
// the page or the merge reads of the wrong type or out of range (see
// report_fields.h). What is returned can be read without further checks.
// A merged fleet document (`merge --json`) is none either, but one often
// lies beside the reports it was made from and deserves a clearer word than
// a report's missing fields: its error says so, and merged_document, when
// given, is set to whether the text was one.
std::optional<nlohmann::ordered_json> parse_report(std::string_view text, std::string& error,
                                                   bool* merged_document = nullptr);

// A stress report read from a file (`stress --json`): as parse_report, with
// one line naming the file, and nothing for a file that is missing, not a
// regular file, too large to be a report or unreadable.
std::optional<nlohmann::ordered_json> read_report_file(const std::string& path, std::string& error,
                                                       bool* merged_document = nullptr);

}  // namespace artifact_scan
