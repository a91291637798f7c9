// SPDX-License-Identifier: MIT
// `artifact-scan devices`: every device this build can draw on, as lines or
// JSON.

#include "commands/devices_command.h"

#include <algorithm>
#include <cstdio>

#include "common/exit_status.h"
#include "common/json_output.h"
#include "common/output_file.h"
#include "common/safe_text.h"
#include "platform/stop_signals.h"
#include "scene/renderer_choice.h"
#include "stress/listing_process.h"
#include "outputs/device_text.h"

namespace artifact_scan {

namespace {

// A table: the id to pass on, the API, GPU or CPU, and the device with its
// driver; a device that cannot draw says why.
std::string listing_text(const DeviceList& list) {
    // Names come from drivers: shown escaped, and measured as shown.
    std::vector<std::vector<std::string>> rows{{"ID", "API", "KIND", "DEVICE"}};
    for (const DeviceListing& device : list.devices) {
        std::string rest = device_details(device.info);
        if (!device.problem.empty()) rest += (rest.empty() ? "" : "; ") + std::string("cannot draw: ") + device.problem;
        rows.push_back({printable_line(device.id), printable_line(device.info.api),
                        device.info.cpu_rasteriser ? "CPU" : "GPU", printable_line(rest)});
    }
    std::size_t widths[3] = {};
    for (const auto& row : rows)
        for (std::size_t column = 0; column < 3; ++column) widths[column] = std::max(widths[column], row[column].size());
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < 3; ++column)
            line += row[column] + std::string(widths[column] - row[column].size() + 2, ' ');
        line += row[3];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    // An API that answered has no device; one that hung or failed says so itself.
    for (const ListingProblem& problem : list.problems)
        text += printable_line(problem.renderer + (problem.end == ListingEnd::answered ? ": no device: " : ": ") +
                               problem.problem) +
                "\n";
    return text;
}

// What stress --device takes, one a line: a device that cannot draw would
// only be refused there.
std::string ids_text(const DeviceList& list) {
    std::string text;
    for (const DeviceListing& device : list.devices)
        if (device.problem.empty()) text += printable_line(device.id) + "\n";
    return text;
}

}  // namespace

int run_devices_command(const DevicesSettings& settings) {
    std::string error;
    std::optional<OutputTarget> json;
    if (!settings.json_path.empty() && !(json = check_output("--json", settings.json_path, error)))
        return report_error(error);
    // Ctrl-C or SIGTERM kills the APIs still listing at once; what did answer is written.
    StopRequest stop;
    catch_stop_signals(stop);
    const DeviceList list = list_devices_in_processes(settings.hang_timeout_seconds, stop);
    release_stop_signals();
    if (json && !write_json(*json, device_list_json(list), error)) return report_error(error);
    if ((!json || json->kind != OutputTarget::Kind::standard_output) &&
        !write_text(stdout, settings.ids_only ? ids_text(list) : listing_text(list), error))
        return report_error(error);
    // The list is written either way; the status and one line on stderr say
    // that it is not the whole machine's, and why. A driver that hung or
    // failed outranks a listing cut short, as in stress.
    std::string broken;
    bool driver_failed = false;
    for (const ListingProblem& problem : list.problems) {
        if (problem.end == ListingEnd::answered) continue;
        driver_failed = driver_failed || problem.end != ListingEnd::stopped;
        broken += (broken.empty() ? "" : "; ") + problem.renderer + ": " + problem.problem;
    }
    if (broken.empty()) return exit_clean;
    report_error(printable_line(broken));
    return driver_failed ? exit_error : exit_incomplete;
}

}  // namespace artifact_scan
