// SPDX-License-Identifier: MIT
// `artifact-scan merge`: the devices of many runs' reports in one table, worst
// first.

#include "commands/merge_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <tuple>

#include "common/exit_status.h"
#include "common/json_output.h"
#include "common/output_file.h"
#include "common/safe_text.h"
#include "common/sha256.h"
#include "kiv/version.h"
#include "report/fleet_page.h"
#include "report/report_file.h"
#include "outcome/clean_frame.h"
#include "outcome/device_outcome.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// The version of the merged document's shape: 2 added each device's kind,
// 3 the hosts expected and those not tested.
constexpr int merged_schema_version = 3;

// A value of another type, such as null, gives an empty string instead of an exception. A missing
// key still throws, in the at() call that fetches the value.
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
    int exit_status = 0;  // the worst of what the report says and what its figures show
    std::string result;
    int kind = 0;  // an index into device_kinds
    // Its clean frame, when the report has one, and how it compares with
    // those of the other devices of its kind across the reports.
    std::optional<CleanFrameCheck> clean_frame;
    std::optional<PeerComparison> peers;
};

// A run's own verdict, kept beside those of its devices because the merge's exit status is worked
// out from the runs.
struct FleetRun {
    std::string report;
    std::string host;
    std::string started_utc;
    int exit_status = 0;
    std::string result;
};

// A host that should have been tested and has no device in the merge: one
// expected that left no report, or one left out before the run.
struct HostNotTested {
    std::string host;
    bool skipped = false;  // else it left no report
    std::string reason;    // why it was skipped, as given
};

std::string not_tested_text(const HostNotTested& host) {
    if (!host.skipped) return "not tested: no report";
    return "not tested: skipped" + (host.reason.empty() ? std::string() : ": " + host.reason);
}

// --expect-hosts: a file of host names, one a line (blank lines and # lines
// left out), when the value names a file or holds a '/', else a list with
// commas. A name of a file that does not exist is taken as one host, which
// then has no report: a typo can only make the merge stricter.
bool read_expected_hosts(const std::string& value, std::vector<std::string>& hosts, std::string& error) {
    std::error_code code;
    const bool file = value.find('/') != std::string::npos || std::filesystem::is_regular_file(value, code);
    std::vector<std::string> names;
    if (file) {
        std::ifstream in(value);
        if (!in) {
            error = "--expect-hosts " + printable_line(value) + ": cannot read the file";
            return false;
        }
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#') continue;
            const auto last = line.find_last_not_of(" \t\r");
            const std::string name = line.substr(first, last - first + 1);
            if (name.find_first_of(" \t") != std::string::npos) {
                error = "--expect-hosts " + printable_line(value) + ": line " + std::to_string(number) +
                        " is not one host name: " + printable_line(name);
                return false;
            }
            names.push_back(name);
        }
        if (in.bad()) {
            error = "--expect-hosts " + printable_line(value) + ": cannot read the file";
            return false;
        }
    } else {
        std::size_t start = 0;
        while (true) {
            const auto comma = value.find(',', start);
            names.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (names.back().empty()) {
                error = "--expect-hosts '" + printable_line(value) + "': an empty host name in the list";
                return false;
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // Each once, in the order given: a node listed twice is still one node.
    std::set<std::string> seen;
    for (std::string& name : names)
        if (seen.insert(name).second) hosts.push_back(std::move(name));
    return true;
}

// --skipped HOST=REASON, each given once.
bool read_skipped_hosts(const std::vector<std::string>& values, std::vector<HostNotTested>& hosts, std::string& error) {
    for (const std::string& value : values) {
        const auto equals = value.find('=');
        if (equals == 0 || equals == std::string::npos) {
            error = "--skipped '" + printable_line(value) + "': HOST=REASON expected";
            return false;
        }
        HostNotTested host{value.substr(0, equals), true, value.substr(equals + 1)};
        for (const HostNotTested& earlier : hosts)
            if (earlier.host == host.host) {
                error = "--skipped: " + printable_line(host.host) + " is given twice";
                return false;
            }
        hosts.push_back(std::move(host));
    }
    return true;
}

// Throws nlohmann's exceptions for a report with parts missing.
void read_devices(const std::string& path, const Json& report, std::vector<FleetDevice>& devices) {
    // at() throws for a missing key, where operator[] on a const value would be undefined
    // behaviour. The caller turns the exception into one line that names the file.
    const std::string host = text_of(report.at("host").at("name"));
    const std::string started = text_of(report.at("host").at("started_utc"));
    for (const Json& section : report.at("devices")) {
        FleetDevice device;
        device.host = host;
        device.started_utc = started;
        device.report = path;
        // Read ahead of the id, which falls back on it.
        device.renderer = text_of(section.at("renderer"));
        // Before version 3 a run had one device, named by its renderer.
        device.id = section.contains("id") ? text_of(section["id"]) : device.renderer;
        device.api = text_of(section.at("device").at("api"));
        device.name = text_of(section.at("device").at("name"));
        // Unlike text_of, get throws when the type does not fit, so a flag or count of the wrong
        // kind rejects the whole report.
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
        // One device is added per section, in the report's order and without skipping any.
        // run_merge_command relies on this when it pairs read[index] with the section at the same
        // index.
        devices.push_back(std::move(device));
    }
}

// What a device's run came to, worst first; the fleet's devices are counted
// and sorted by it. A GPU that hung, crashed or was lost is a kind of its
// own, not one "with GPU errors", and a clean CPU rasteriser is no clean GPU.
struct DeviceKind {
    const char* name;   // in the merged JSON
    const char* label;  // in the result line: "2 hung"
    int status;         // the least exit status it calls for
};
constexpr DeviceKind device_kinds[] = {
    {"scanner_fault", "with a scanner fault", exit_scanner_fault},
    {"hung", "hung", exit_gpu_errors},
    {"crashed", "crashed", exit_gpu_errors},
    {"lost", "lost", exit_gpu_errors},
    {"gpu_errors", "with GPU errors", exit_gpu_errors},
    {"not_tested", "not tested", exit_error},
    {"incomplete", "incomplete", exit_incomplete},
    {"no_gpu_tested", "no GPU tested", exit_clean},
    {"clean", "clean", exit_clean},
};

int kind_index(const char* name) {
    for (std::size_t index = 0; index < std::size(device_kinds); ++index)
        if (std::string(device_kinds[index].name) == name) return static_cast<int>(index);
    return 0;
}

// A device's kind from its figures and its stated status alike, and its
// status the worse of the two: a report whose parts disagree (edited, or
// from a tool with another idea of a verdict) is taken at its worst.
void settle_kind(FleetDevice& device) {
    const char* kind = "clean";
    if (device.scanner_faults > 0 || device.exit_status == exit_scanner_fault)
        kind = "scanner_fault";
    else if (device.ended == "hung" || device.ended == "crashed" || device.ended == "lost")
        kind = device.ended.c_str();
    else if (device.gpu_error_frames > 0 || device.exit_status == exit_gpu_errors)
        kind = "gpu_errors";
    else if (device.ended == "not started" || device.exit_status == exit_error)
        kind = "not_tested";
    else if (device.ended != "completed" || device.exit_status == exit_incomplete)
        kind = "incomplete";
    else if (device.cpu_rasteriser)
        kind = "no_gpu_tested";
    device.kind = kind_index(kind);
    device.exit_status = worse_status(device.exit_status, device_kinds[device.kind].status);
}

// Worst first, then by host and device.
bool comes_first(const FleetDevice& one, const FleetDevice& other) {
    if (one.kind != other.kind) return one.kind < other.kind;
    return std::tie(one.host, one.id, one.started_utc) < std::tie(other.host, other.id, other.started_utc);
}

// "4 devices on 2 hosts: 1 hung, 1 with GPU errors, 1 no GPU tested, 1 clean".
std::string fleet_text(const std::vector<FleetDevice>& devices) {
    std::set<std::string> hosts;
    std::size_t counts[std::size(device_kinds)] = {};
    for (const FleetDevice& device : devices) {
        hosts.insert(device.host);
        ++counts[device.kind];
    }
    std::string text = std::to_string(devices.size()) + (devices.size() == 1 ? " device" : " devices") + " on " +
                       std::to_string(hosts.size()) + (hosts.size() == 1 ? " host" : " hosts");
    std::string parts;
    for (std::size_t kind = 0; kind < std::size(device_kinds); ++kind)
        if (counts[kind] > 0)
            parts += (parts.empty() ? "" : ", ") + std::to_string(counts[kind]) + " " + device_kinds[kind].label;
    return parts.empty() ? text : text + ": " + parts;
}

// "; 2 hosts not tested (1 without a report, 1 skipped)", or nothing.
std::string hosts_not_tested_text(const std::vector<HostNotTested>& hosts) {
    if (hosts.empty()) return {};
    const auto skipped = static_cast<std::size_t>(
        std::count_if(hosts.begin(), hosts.end(), [](const HostNotTested& host) { return host.skipped; }));
    std::string parts;
    if (hosts.size() > skipped) parts = std::to_string(hosts.size() - skipped) + " without a report";
    if (skipped > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(skipped) + " skipped";
    return "; " + std::to_string(hosts.size()) + (hosts.size() == 1 ? " host" : " hosts") + " not tested (" + parts +
           ")";
}

// Hosts not tested have a row of their own, among the devices not tested.
std::string table_text(const std::vector<FleetDevice>& devices, const std::vector<HostNotTested>& hosts) {
    // The start tells apart the runs of one host.
    const std::vector<std::string> headings = {"HOST", "STARTED (UTC)", "DEVICE", "FRAMES", "GPU ERRORS", "VERDICT"};
    constexpr std::size_t columns = 6;
    std::vector<std::vector<std::string>> rows;
    const int not_tested = kind_index("not_tested");
    const auto host_rows = [&] {
        for (const HostNotTested& host : hosts)
            rows.push_back({printable_line(host.host), "-", "-", "-", "-",
                            printable_line(not_tested_text(host)) + " (" + std::to_string(exit_error) + ")"});
    };
    bool hosts_shown = false;
    // Hosts, ids and results come from other machines' reports: shown escaped.
    for (const FleetDevice& device : devices) {
        if (!hosts_shown && device.kind > not_tested) {
            host_rows();
            hosts_shown = true;
        }
        rows.push_back({printable_line(device.host), printable_line(device.started_utc), printable_line(device.id),
                        std::to_string(device.frames),
                        device.exit_status == exit_error && device.ended == "not started"
                            ? std::string("-")
                            : std::to_string(device.gpu_error_frames),
                        printable_line(device.result) + " (" + std::to_string(device.exit_status) + ")"});
    }
    if (!hosts_shown) host_rows();
    std::size_t widths[columns] = {};
    for (std::size_t column = 0; column < columns; ++column) widths[column] = headings[column].size();
    for (const auto& row : rows)
        for (std::size_t column = 0; column < columns; ++column)
            widths[column] = std::max(widths[column], row[column].size());
    // Names to the left, numbers to the right.
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::string pad(widths[column] - cells[column].size(), ' ');
            const bool number = column == 3 || column == 4;
            const bool last = column + 1 == columns;
            text += number ? pad + cells[column] : cells[column] + (last ? "" : pad);
            if (!last) text += "  ";
        }
        return text + "\n";
    };
    std::string text = line(headings);
    for (const auto& row : rows) text += line(row);
    return text;
}

// Each device section's clean frame, read as hostile input like the rest;
// older reports have none. False with a one-line reason.
bool read_clean_frames(const Json& report, std::vector<FleetDevice>& devices, std::string& error) {
    const Json& sections = report.at("devices");
    for (std::size_t index = 0; index < devices.size() && index < sections.size(); ++index) {
        const auto found = sections[index].find("clean_frame");
        if (found == sections[index].end() || found->is_null()) continue;
        CleanFrameCheck check;
        std::string problem;
        if (!read_clean_frame(*found, check, problem)) {
            error = "not an artifact-scan stress report: devices[" + std::to_string(index) + "]." + problem;
            return false;
        }
        devices[index].clean_frame = std::move(check);
    }
    return true;
}

// Devices that must draw the same picture (one kind: device, driver, size,
// surface, scene) and did not: each outside its kind's majority, or every
// one of a kind without a majority, is a GPU error, whatever its own run
// said. A fault every device of a fleet's kind shares still passes here.
void compare_fleet_clean_frames(std::vector<FleetDevice>& devices) {
    std::vector<const CleanFrameCheck*> checks;
    for (const FleetDevice& device : devices) checks.push_back(device.clean_frame ? &*device.clean_frame : nullptr);
    const std::vector<std::optional<PeerComparison>> compared = compare_with_peers(checks);
    for (std::size_t index = 0; index < devices.size(); ++index) {
        FleetDevice& device = devices[index];
        device.peers = compared[index];
        if (!device.peers || device.peers->agrees) continue;
        device.exit_status = worse_status(device.exit_status, exit_gpu_errors);
        device.result += "; GPU error: " + peer_text(*device.peers);
        settle_kind(device);
    }
}

Json clean_frame_entry(const FleetDevice& device) {
    if (!device.clean_frame || device.clean_frame->sha256.empty()) return nullptr;
    Json entry = {{"sha256", device.clean_frame->sha256}, {"kind", kind_json(device.clean_frame->kind)}};
    if (device.peers)
        entry.update(Json{{"devices_of_its_kind", device.peers->devices},
                          {"differing", device.peers->differing},
                          {"majority", device.peers->majority},
                          {"agrees", device.peers->agrees}});
    else
        entry.update(Json{{"devices_of_its_kind", 1}, {"differing", 0}, {"majority", true}, {"agrees", true}});
    return entry;
}

// A line for each run whose verdict is worse than every one of its devices'
// (--device all that found no GPU, an output that could not be written), so
// the fleet's status is never left unexplained by the table.
std::string runs_worse_than_their_devices(const std::vector<FleetRun>& runs, const std::vector<FleetDevice>& devices) {
    std::string text;
    for (const FleetRun& run : runs) {
        int worst_device = exit_clean;
        for (const FleetDevice& device : devices)
            if (device.report == run.report) worst_device = worse_status(worst_device, device.exit_status);
        if (verdict_rank(run.exit_status) > verdict_rank(worst_device))
            text += "run on " + printable_line(run.host) + ", started " + printable_line(run.started_utc) + ": " +
                    printable_line(run.result) + " (" + std::to_string(run.exit_status) + ")\n";
    }
    return text;
}

Json merged_json(const std::vector<FleetRun>& runs, const std::vector<FleetDevice>& devices,
                 const std::optional<std::vector<std::string>>& expected_hosts,
                 const std::vector<HostNotTested>& hosts_not_tested, int status, const std::string& result) {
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
                               {"clean_frame", clean_frame_entry(device)},
                               {"kind", device_kinds[device.kind].name},
                               {"exit_status", device.exit_status},
                               {"result", device.result}});
    Json host_list = Json::array();
    for (const HostNotTested& host : hosts_not_tested)
        host_list.push_back({{"host", host.host},
                             {"cause", host.skipped ? "skipped" : "no_report"},
                             {"reason", host.skipped ? Json(host.reason) : Json(nullptr)},
                             {"exit_status", exit_error},
                             {"result", not_tested_text(host)}});
    return {{"schema_version", merged_schema_version},
            {"tool", {{"name", "artifact-scan"}, {"version", kiv::version_text}}},
            {"runs", std::move(run_list)},
            {"devices", std::move(device_list)},
            {"expected_hosts", expected_hosts ? Json(*expected_hosts) : Json(nullptr)},
            {"hosts_not_tested", std::move(host_list)},
            {"verdict", {{"exit_status", status}, {"result", result}}}};
}

// What tells a device section from every other: its host, its run's start
// and its whole text, as a digest. Kept for every section of every report,
// so a few dozen bytes each, never the sections' text (hundreds of
// kilobytes each in a long run's report).
std::string section_digest(const FleetDevice& device, const Json& section) {
    Sha256 digest;
    // Each part as JSON, so no host name can end where a start begins.
    const std::string text = Json(device.host).dump() + Json(device.started_utc).dump() + section.dump();
    digest.update(text.data(), text.size());
    return hex_digest(digest.digest());
}

// Each run's page where it lies beside its report, linked from where the
// fleet's page is written (the working folder for stdout).
std::map<std::string, FileLink> run_pages(const std::vector<FleetRun>& runs, const std::string& html_path) {
    std::error_code code;
    const std::filesystem::path page_folder =
        html_path == "-" ? std::filesystem::current_path(code) : std::filesystem::absolute(html_path, code).parent_path();
    std::map<std::string, FileLink> pages;
    for (const FleetRun& run : runs)
        if (auto page = run_page_beside(run.report, page_folder)) pages.emplace(run.report, std::move(*page));
    return pages;
}

}  // namespace

int run_merge_command(const MergeSettings& settings) {
    std::string error;
    std::optional<OutputTarget> json;
    if (!settings.json_path.empty() && !(json = check_output("--json", settings.json_path, error)))
        return report_error(error);
    std::optional<OutputTarget> html;
    if (!settings.html_path.empty() && !(html = check_output("--html", settings.html_path, error)))
        return report_error(error);
    std::vector<OutputTarget> outputs;
    for (const auto* output : {&json, &html})
        if (*output) outputs.push_back(**output);
    if (!check_distinct_outputs(outputs, settings.report_paths, error)) return report_error(error);
    // Nor may the fleet's page replace a run's own page beside its report.
    for (const std::string& path : settings.report_paths)
        if (html && !check_distinct_outputs({*html}, {std::filesystem::path(path).replace_extension(".html").string()},
                                            error))
            return report_error("--html " + printable_line(settings.html_path) + " is the page of the run beside " +
                                printable_line(path));
    std::optional<std::vector<std::string>> expected_hosts;
    if (!settings.expected_hosts.empty() &&
        !read_expected_hosts(settings.expected_hosts, expected_hosts.emplace(), error))
        return report_error(error);
    std::vector<HostNotTested> skipped_hosts;
    if (!read_skipped_hosts(settings.skipped_hosts, skipped_hosts, error)) return report_error(error);
    if (settings.report_paths.empty() && !expected_hosts && skipped_hosts.empty())
        return report_error("merge: a report is required, or --expect-hosts or --skipped");
    std::vector<std::string> left_out;  // merged documents among the files
    std::vector<FleetRun> runs;
    std::vector<FleetDevice> devices;
    // Every device section read, by its digest, with its report: the same
    // run given twice (a report copied under another name) would count its
    // devices twice. Runs started in the same second on one host are told
    // apart by what they found.
    std::map<std::string, std::string> seen;
    for (const std::string& path : settings.report_paths) {
        bool merged_document = false;
        const auto report = read_report_file(path, error, &merged_document);
        if (merged_document) {
            left_out.push_back(path);
            continue;
        }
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
        if (!read_clean_frames(*report, read, error)) return report_error(path + ": " + printable_line(error));
        for (std::size_t index = 0; index < read.size(); ++index) {
            FleetDevice& device = read[index];
            const auto [earlier, fresh] = seen.emplace(section_digest(device, report->at("devices")[index]), path);
            if (!fresh)
                return report_error(path + ": the same run as " + earlier->second + " (host " +
                                    printable_line(device.host) + ", started " + printable_line(device.started_utc) +
                                    ", device " + printable_line(device.id) + ")");
            settle_kind(device);
            devices.push_back(std::move(device));
        }
    }
    // A host with a report was tested, whatever else said it would not be.
    std::set<std::string> reported;
    for (const FleetRun& run : runs) reported.insert(run.host);
    for (const HostNotTested& host : skipped_hosts)
        if (reported.count(host.host) > 0)
            return report_error("--skipped " + printable_line(host.host) + ": a report among the files is a run of it");
    std::vector<HostNotTested> hosts_not_tested;
    if (expected_hosts)
        for (const std::string& host : *expected_hosts) {
            const bool skipped = std::any_of(skipped_hosts.begin(), skipped_hosts.end(),
                                             [&](const HostNotTested& other) { return other.host == host; });
            if (!skipped && reported.count(host) == 0) hosts_not_tested.push_back({host, false, {}});
        }
    hosts_not_tested.insert(hosts_not_tested.end(), skipped_hosts.begin(), skipped_hosts.end());
    std::stable_sort(hosts_not_tested.begin(), hosts_not_tested.end(),
                     [](const HostNotTested& one, const HostNotTested& other) { return one.host < other.host; });
    // Nothing read and nobody missing (every file a merged document, an
    // empty list of hosts) must not pass as a clean fleet.
    if (runs.empty() && hosts_not_tested.empty())
        return report_error(left_out.empty() ? std::string("merge: no report, and no host expected")
                                             : left_out.front() + ": a merged fleet document, not a stress report; "
                                                                  "no report among the files");
    compare_fleet_clean_frames(devices);
    std::stable_sort(devices.begin(), devices.end(), comes_first);
    // Every verdict counts: a report whose run verdict says less than one
    // of its devices' is taken at its worst.
    int status = exit_clean;
    for (const FleetRun& run : runs) status = worse_status(status, run.exit_status);
    for (const FleetDevice& device : devices) status = worse_status(status, device.exit_status);
    // A node never tested is no pass.
    if (!hosts_not_tested.empty()) status = worse_status(status, exit_error);
    const std::string result = fleet_text(devices) + hosts_not_tested_text(hosts_not_tested);
    for (const std::string& path : left_out)
        std::fprintf(stderr, "artifact-scan: %s: a merged fleet document, left out\n", printable_line(path).c_str());

    // The page is drawn from the document itself, so the two never disagree.
    const Json merged = merged_json(runs, devices, expected_hosts, hosts_not_tested, status, result);
    if (json && !write_json(*json, merged, error)) return report_error(error);
    if (html && !write_output(*html, fleet_page_html(merged, run_pages(runs, settings.html_path)), error))
        return report_error(error);
    const auto on_stdout = [](const std::optional<OutputTarget>& output) {
        return output && output->kind == OutputTarget::Kind::standard_output;
    };
    if (!on_stdout(json) && !on_stdout(html)) {
        const std::string text = table_text(devices, hosts_not_tested) + runs_worse_than_their_devices(runs, devices) +
                                 "result: " +
                                 result + " (exit status " + std::to_string(status) + ")\n";
        if (!write_text(stdout, text, error)) return report_error(error);
    }
    return status;
}

}  // namespace artifact_scan
