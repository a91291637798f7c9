// Reading a saved report and checking its version.

#include "report/report_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace artifact_scan {

namespace {

// A report holds totals and bounded lists; anything this large is not one.
constexpr std::uintmax_t most_report_bytes = std::uintmax_t{64} << 20;

}  // namespace

std::optional<nlohmann::ordered_json> read_report_file(const std::string& path, std::string& error) {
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
    auto report = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (report.is_discarded()) {
        error = path + ": not JSON";
        return std::nullopt;
    }
    const auto foreign = [&] {
        error = path + ": not an artifact-scan stress report";
        return std::nullopt;
    };
    if (!report.is_object() || !report.contains("schema_version") || !report["schema_version"].is_number_integer() ||
        !report.contains("devices") || !report["devices"].is_array())
        return foreign();
    const int version = report["schema_version"].get<int>();
    if (version < oldest_readable_report || version > newest_readable_report) {
        error = path + ": a report of schema version " + std::to_string(version) + "; this tool reads versions " +
                std::to_string(oldest_readable_report) + " to " + std::to_string(newest_readable_report);
        return std::nullopt;
    }
    if (!report.contains("tool") || !report["tool"].is_object() || report["tool"].value("name", "") != "artifact-scan" ||
        !report.contains("host") || !report["host"].is_object() || !report.contains("settings"))
        return foreign();
    return report;
}

}  // namespace artifact_scan
