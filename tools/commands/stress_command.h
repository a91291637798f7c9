// SPDX-License-Identifier: MIT
// The entry points of `artifact-scan stress`: one for the command line, and one given its
// devices and stop request, so that tests can run it on devices of their own.
#pragma once

#include "platform/stop_request.h"
#include "scene/renderer_choice.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// `artifact-scan stress`: stops at SIGINT or SIGTERM, draws on the devices
// --device names (or the one --renderer chooses), and returns the exit
// status.
int run_stress_command(const StressSettings& settings);

// The command itself, with the devices and the stop request given: checks
// every output before any work, sets up the plug-in and the streams, runs
// every device on its own thread at once while the calling thread shows
// their progress and writes the metrics file, then writes the summary, the
// report and the heat maps, and returns the exit status.
int run_stress_command(const StressSettings& settings, const DeviceSource& devices, const StopRequest& stop);

}  // namespace artifact_scan
