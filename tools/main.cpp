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

#include <cstdlib>
#include <new>
#include <string_view>

#include "common/exit_status.h"

namespace {

// Memory held back for the way out once memory runs out: the JSON library
// frees a document through a list of its parts, so even giving back what a
// parse built takes memory, and an allocation that fails in a destructor
// aborts. The first allocation that fails hands this back and fails; what
// the unwinding allocates after it is found in what was handed back. Never
// written, so it is address space only.
void* held_back = nullptr;

void hand_back_and_fail() {
    std::free(held_back);
    held_back = nullptr;
    throw std::bad_alloc();
}

void hold_back_for_running_out() {
    held_back = std::malloc(std::size_t{64} << 20);
    std::set_new_handler(hand_back_and_fail);
}

}  // namespace

// Memory running out (a hostile input past every bound, a machine short of
// it) ends the command with one line and status 2, like any input it
// cannot take, rather than an abort: by then the unwinding has given back
// what the command held, so the line can still be written.
int main(int argc, char** argv) try {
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
    // The commands that read reports from anywhere; the others take nothing
    // a stranger can make large.
    if (std::holds_alternative<artifact_scan::ReportSettings>(command) ||
        std::holds_alternative<artifact_scan::MergeSettings>(command))
        hold_back_for_running_out();
    if (const auto* report = std::get_if<artifact_scan::ReportSettings>(&command))
        return artifact_scan::run_report_command(*report);
    if (const auto* devices = std::get_if<artifact_scan::DevicesSettings>(&command))
        return artifact_scan::run_devices_command(*devices);
    if (const auto* merge = std::get_if<artifact_scan::MergeSettings>(&command))
        return artifact_scan::run_merge_command(*merge);
    return artifact_scan::run_stress_command(std::get<artifact_scan::StressSettings>(command));
} catch (const std::bad_alloc&) {
    return artifact_scan::report_error("out of memory");
}
