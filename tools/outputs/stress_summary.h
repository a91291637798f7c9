// SPDX-License-Identifier: MIT
// The text a stress run prints when it ends, device by device, GPU errors first.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "outcome/device_outcome.h"
#include "outcome/run_identity.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// One device's part of the summary: its GPU errors first, then what drew
// the frames, how far the run got, what was injected, each scan path's
// results beside what a correct scanner reports, and any scanner faults.
std::string device_summary(const StressSettings& settings, const DeviceOutcome& outcome);

// The text printed at the end of a stress run: the settings, each device's
// part, the run's identity, each device's verdict when there are several,
// and the run's; that last line `coloured` by what it says.
std::string stress_summary(const StressSettings& settings, const RunIdentity& identity,
                           const std::vector<DeviceOutcome>& devices, const RunVerdict& verdict, bool coloured = false);

// Whether the summary on `stream` may be coloured: a terminal that takes
// escape sequences (not TERM=dumb), and NO_COLOR not set to anything.
bool verdict_in_colour(std::FILE* stream);

// "GPU errors: none", or their frames, pixels, the first and the first
// frames' numbers.
std::string gpu_errors_line(const GpuErrorTally& errors);

}  // namespace artifact_scan
