// SPDX-License-Identifier: MIT
// artifact-scan: the reference host of the artifact scanner plug-in.
#include "commands/command_line.h"
#include "commands/compare_command.h"
#include "commands/devices_command.h"
#include "commands/merge_command.h"
#include "commands/report_command.h"
#include "commands/stress_command.h"
#include "stress/device_process.h"
#include "stress/listing_process.h"

#include <string_view>

int main(int argc, char** argv) {
    // A device's own process under a stress run; not for users.
    if (argc == 3 && std::string_view(argv[1]) == artifact_scan::device_process_mode)
        return artifact_scan::run_device_process(argv[2]);
    // One GPU API's device listing in a process of its own; not for users.
    if (argc == 4 && std::string_view(argv[1]) == artifact_scan::listing_process_mode)
        return artifact_scan::run_listing_process(argv[2], argv[3]);
    const artifact_scan::Command command = artifact_scan::parse_command_line(argc, argv);
    if (const auto* status = std::get_if<int>(&command)) return *status;
    if (const auto* compare = std::get_if<artifact_scan::CompareSettings>(&command))
        return artifact_scan::run_compare_command(*compare);
    if (const auto* report = std::get_if<artifact_scan::ReportSettings>(&command))
        return artifact_scan::run_report_command(*report);
    if (const auto* devices = std::get_if<artifact_scan::DevicesSettings>(&command))
        return artifact_scan::run_devices_command(*devices);
    if (const auto* merge = std::get_if<artifact_scan::MergeSettings>(&command))
        return artifact_scan::run_merge_command(*merge);
    return artifact_scan::run_stress_command(std::get<artifact_scan::StressSettings>(command));
}
