// SPDX-License-Identifier: MIT
// `artifact-scan merge`: the devices of many runs' reports in one table, worst
// first.

#include "commands/merge_command.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "common/exit_status.h"
#include "common/json_output.h"
#include "common/output_file.h"
#include "common/safe_text.h"
#include "kiv/version.h"
#include "report/report_file.h"
#include "outcome/device_outcome.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// The version of the merged document's shape.
constexpr int merged_schema_version = 1;

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// One device of one run, as the merge shows it.
struct FleetDevice {
    std::string host;
    std::string started_utc;
    std::string report;
    std::string id;
    std::string renderer;
    std::string api;
    std::string name;
    bool cpu_rasteriser = false;
    std::uint64_t frames = 0;
    double elapsed_seconds = 0;
    std::string ended;
    std::uint64_t gpu_error_frames = 0;
    std::uint64_t gpu_error_pixels = 0;
    std::uint64_t scanner_faults = 0;
    int exit_status = 0;
    std::string result;
};

struct FleetRun {
    std::string report;
    std::string host;
    std::string started_utc;
    int exit_status = 0;
    std::string result;
};

// Throws nlohmann's exceptions for a report with parts missing.
void read_devices(const std::string& path, const Json& report, std::vector<FleetDevice>& devices) {
    const std::string host = text_of(report.at("host").at("name"));
    const std::string started = text_of(report.at("host").at("started_utc"));
    for (const Json& section : report.at("devices")) {
        FleetDevice device;
        device.host = host;
        device.started_utc = started;
        device.report = path;
        device.renderer = text_of(section.at("renderer"));
        // Before version 3 a run had one device, named by its renderer.
        device.id = section.contains("id") ? text_of(section["id"]) : device.renderer;
        device.api = text_of(section.at("device").at("api"));
        device.name = text_of(section.at("device").at("name"));
        device.cpu_rasteriser = section.at("device").at("cpu_rasteriser").get<bool>();
        const Json& run = section.at("run");
        device.frames = run.at("frames_scanned").get<std::uint64_t>();
        device.elapsed_seconds = run.at("elapsed_seconds").get<double>();
        device.ended = text_of(run.at("ended"));
        device.gpu_error_frames = section.at("gpu_errors").at("frames").get<std::uint64_t>();
        device.gpu_error_pixels = section.at("gpu_errors").at("pixels").get<std::uint64_t>();
        device.scanner_faults = section.at("scanner_faults").at("count").get<std::uint64_t>();
        device.exit_status = section.at("verdict").at("exit_status").get<int>();
        device.result = text_of(section.at("verdict").at("result"));
        devices.push_back(std::move(device));
    }
}

// Worst first, then by host and device.
bool comes_first(const FleetDevice& one, const FleetDevice& other) {
    const int one_rank = verdict_rank(one.exit_status);
    const int other_rank = verdict_rank(other.exit_status);
    if (one_rank != other_rank) return one_rank > other_rank;
    return std::tie(one.host, one.id, one.started_utc) < std::tie(other.host, other.id, other.started_utc);
}

// "3 devices on 2 hosts: 1 with GPU errors, 1 not tested, 1 clean".
std::string fleet_text(const std::vector<FleetDevice>& devices) {
    std::set<std::string> hosts;
    std::size_t counts[5] = {};
    for (const FleetDevice& device : devices) {
        hosts.insert(device.host);
        if (device.exit_status >= 0 && device.exit_status <= 4) ++counts[device.exit_status];
    }
    const auto label = [](int status) {
        switch (status) {
            case exit_scanner_fault: return "with a scanner fault";
            case exit_gpu_errors: return "with GPU errors";
            case exit_error: return "not tested";
            case exit_incomplete: return "incomplete";
            default: return "clean";
        }
    };
    std::string text = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") + " on " +
                       std::to_string(hosts.size()) + (hosts.size() == 1 ? " host" : " hosts");
    std::string parts;
    for (const int status : verdicts_worst_first)
        if (counts[status] > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(counts[status]) + " " + label(status);
    return parts.empty() ? text : text + ": " + parts;
}

std::string table_text(const std::vector<FleetDevice>& devices) {
    const char* headings[] = {"HOST", "DEVICE", "FRAMES", "GPU ERRORS", "VERDICT"};
    std::vector<std::vector<std::string>> rows;
    // Hosts, ids and results come from other machines' reports: shown escaped.
    for (const FleetDevice& device : devices)
        rows.push_back({printable_line(device.host), printable_line(device.id), std::to_string(device.frames),
                        device.exit_status == exit_error && device.ended == "not started"
                            ? std::string("-")
                            : std::to_string(device.gpu_error_frames),
                        printable_line(device.result) + " (" + std::to_string(device.exit_status) + ")"});
    std::size_t widths[5] = {};
    for (std::size_t column = 0; column < 5; ++column) widths[column] = std::string(headings[column]).size();
    for (const auto& row : rows)
        for (std::size_t column = 0; column < 5; ++column) widths[column] = std::max(widths[column], row[column].size());
    // Names to the left, numbers to the right.
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t column = 0; column < 5; ++column) {
            const std::string pad(widths[column] - cells[column].size(), ' ');
            const bool number = column == 2 || column == 3;
            text += number ? pad + cells[column] : cells[column] + (column < 4 ? pad : "");
            if (column < 4) text += "  ";
        }
        return text + "\n";
    };
    std::string text = line({headings[0], headings[1], headings[2], headings[3], headings[4]});
    for (const auto& row : rows) text += line(row);
    return text;
}

Json merged_json(const std::vector<FleetRun>& runs, const std::vector<FleetDevice>& devices, int status,
                 const std::string& result) {
    Json run_list = Json::array();
    for (const FleetRun& run : runs)
        run_list.push_back({{"report", run.report},
                            {"host", run.host},
                            {"started_utc", run.started_utc},
                            {"exit_status", run.exit_status},
                            {"result", run.result}});
    Json device_list = Json::array();
    for (const FleetDevice& device : devices)
        device_list.push_back({{"host", device.host},
                               {"started_utc", device.started_utc},
                               {"report", device.report},
                               {"id", device.id},
                               {"renderer", device.renderer},
                               {"api", device.api},
                               {"name", device.name},
                               {"cpu_rasteriser", device.cpu_rasteriser},
                               {"frames_scanned", device.frames},
                               {"elapsed_seconds", device.elapsed_seconds},
                               {"ended", device.ended},
                               {"gpu_error_frames", device.gpu_error_frames},
                               {"gpu_error_pixels", device.gpu_error_pixels},
                               {"scanner_faults", device.scanner_faults},
                               {"exit_status", device.exit_status},
                               {"result", device.result}});
    return {{"schema_version", merged_schema_version},
            {"tool", {{"name", "artifact-scan"}, {"version", kiv::version_text}}},
            {"runs", std::move(run_list)},
            {"devices", std::move(device_list)},
            {"verdict", {{"exit_status", status}, {"result", result}}}};
}

}  // namespace

int run_merge_command(const MergeSettings& settings) {
    std::string error;
    std::optional<OutputTarget> json;
    if (!settings.json_path.empty()) {
        if (!(json = check_output("--json", settings.json_path, error))) return report_error(error);
        if (!check_distinct_outputs({*json}, settings.report_paths, error)) return report_error(error);
    }
    std::vector<FleetRun> runs;
    std::vector<FleetDevice> devices;
    // Every device section read, with its report: the same run given twice
    // (a report copied under another name) would count its devices twice.
    // Runs started in the same second on one host are told apart by what
    // they found.
    std::map<std::string, std::string> seen;
    for (const std::string& path : settings.report_paths) {
        const auto report = read_report_file(path, error);
        if (!report) return report_error(error);
        std::vector<FleetDevice> read;
        try {
            runs.push_back({path, text_of(report->at("host").at("name")), text_of(report->at("host").at("started_utc")),
                            report->at("verdict").at("exit_status").get<int>(),
                            text_of(report->at("verdict").at("result"))});
            read_devices(path, *report, read);
        } catch (const nlohmann::json::exception& problem) {
            return report_error(path + ": not an artifact-scan stress report (" + printable_line(problem.what()) + ")");
        }
        for (std::size_t index = 0; index < read.size(); ++index) {
            FleetDevice& device = read[index];
            const auto [earlier, fresh] =
                seen.emplace(device.host + '\n' + device.started_utc + '\n' + report->at("devices")[index].dump(), path);
            if (!fresh)
                return report_error(path + ": the same run as " + earlier->second + " (host " +
                                    printable_line(device.host) + ", started " + printable_line(device.started_utc) +
                                    ", device " + printable_line(device.id) + ")");
            devices.push_back(std::move(device));
        }
    }
    std::stable_sort(devices.begin(), devices.end(), comes_first);
    int status = exit_clean;
    for (const FleetRun& run : runs) status = worse_status(status, run.exit_status);
    const std::string result = fleet_text(devices);

    if (json && !write_json(*json, merged_json(runs, devices, status, result), error)) return report_error(error);
    if (!json || json->kind != OutputTarget::Kind::standard_output) {
        const std::string text = table_text(devices) + "result: " + result + " (exit status " + std::to_string(status) + ")\n";
        if (!write_text(stdout, text, error)) return report_error(error);
    }
    return status;
}

}  // namespace artifact_scan
