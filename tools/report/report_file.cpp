// SPDX-License-Identifier: MIT
// Reading a saved report: bounded in size, depth and values, then checked
// field by field.

#include "report/report_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "report/report_fields.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// Thrown from the parser's callback to stop at the first value past a limit.
struct PastLimit {
    std::string reason;
};

}  // namespace

// Checks the byte size before parsing and the depth and value count while parsing, then hands the
// fields to check_report_fields. On failure the result is empty and error holds the reason.
std::optional<Json> parse_report(std::string_view text, std::string& error) {
    if (text.size() > most_report_bytes) {
        error = "larger than any report (" + std::to_string(most_report_bytes >> 20) + " MiB)";
        return std::nullopt;
    }
    std::size_t values = 0;
    // The outermost object or array is reported at depth 0, so with a limit of 64 the openings at
    // depths 0 to 63 pass and a 65th level throws.
    const Json::parser_callback_t limits = [&values](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= most_report_depth)
            throw PastLimit{"nested deeper than any report (" + std::to_string(most_report_depth) + " levels)"};
        // An object or array counts once, when it opens. Keys and closing events do not count.
        if ((opens || event == Json::parse_event_t::value) && ++values > most_report_values)
            throw PastLimit{"more values than any report holds (" + std::to_string(most_report_values) + ")"};
        return true;
    };
    Json report;
    try {
        // With exceptions turned off, a syntax error gives a discarded value. PastLimit comes from
        // the callback, so it still reaches the catch below.
        report = Json::parse(text.begin(), text.end(), limits, false);
    } catch (const PastLimit& past) {
        error = past.reason;
        return std::nullopt;
    }
    if (report.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    if (!check_report_fields(report, error)) return std::nullopt;
    return report;
}

std::optional<Json> read_report_file(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    if (!fs::exists(path, code)) {
        error = path + ": no such file";
        return std::nullopt;
    }
    if (!fs::is_regular_file(path, code)) {
        error = path + ": not a regular file";
        return std::nullopt;
    }
    // Read at most one byte past the limit, whatever the file's size says.
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char chunk[1 << 16];
    // An oversized file leaves this loop with more than most_report_bytes held, which parse_report
    // then turns down.
    while (file && text.size() <= most_report_bytes) {
        file.read(chunk, sizeof chunk);
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    // The last short read sets both the fail and the end flag, which is a normal end. Failure
    // without the end flag also covers a file that did not open.
    if (file.bad() || (!file && !file.eof())) {
        error = path + ": cannot read";
        return std::nullopt;
    }
    auto report = parse_report(text, error);
    if (!report) error = path + ": " + error;
    return report;
}

}  // namespace artifact_scan
