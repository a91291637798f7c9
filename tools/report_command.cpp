/*
 * Turns a JSON report on disk into one HTML page: it checks the output path, reads and parses the
 * report, renders it and writes the result. A step that fails leaves its reason in `error` and
 * ends the command through report_error(), so write_output() is reached only when the earlier
 * steps succeeded.
 */
#include "report_command.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "exit_status.h"
#include "output_file.h"
#include "report_html.h"

namespace artifact_scan {

namespace {

// A report holds totals and bounded lists; anything this large is not one.
constexpr std::uintmax_t most_report_bytes = std::uintmax_t{64} << 20;

std::optional<nlohmann::ordered_json> read_report(const std::string& path, std::string& error) {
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
    // On failure file_size() returns the largest uintmax_t value, so a size that cannot be read is
    // turned away here too.
    if (fs::file_size(path, code) > most_report_bytes) {
        error = path + ": larger than any report (" + std::to_string(most_report_bytes >> 20) + " MiB)";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        error = path + ": cannot read";
        return std::nullopt;
    }
    // The false turns off exceptions, so bad input comes back as a discarded value, and so does an
    // empty file.
    auto report = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (report.is_discarded()) {
        error = path + ": not JSON";
        return std::nullopt;
    }
    return report;
}

}  // namespace

int run_report_command(const ReportSettings& settings) {
    std::string error;
    const auto target = check_output("--html", settings.html_path, error);
    if (!target) return report_error(error);
    // Must come before the write, since a page written to the report's own path would replace the
    // input.
    if (!check_distinct_outputs({*target}, {settings.report_path}, error)) return report_error(error);
    const auto report = read_report(settings.report_path, error);
    if (!report) return report_error(error);
    const ReportPictures pictures{std::filesystem::path(settings.report_path).parent_path(), {}};
    const auto page = report_html(*report, pictures, error);
    if (!page) return report_error(settings.report_path + ": " + error);
    if (!write_output(*target, *page, error)) return report_error(error);
    return 0;
}

}  // namespace artifact_scan
