// SPDX-License-Identifier: MIT
// The command line turned into one subcommand's settings, or an exit
// status once it has been answered or refused.
#pragma once

#include <variant>

#include "commands/compare_command.h"
#include "commands/devices_command.h"
#include "commands/merge_command.h"
#include "commands/report_command.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// What the command line asked for: a subcommand with its settings, or an
// exit status at once (after --help, help, --version, a usage error, or the
// man page or a completion script, which it has already printed or written).
using Command = std::variant<StressSettings, CompareSettings, ReportSettings, DevicesSettings, MergeSettings, int>;

Command parse_command_line(int argc, char** argv);

}  // namespace artifact_scan
