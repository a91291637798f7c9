#pragma once

#include <functional>
#include <optional>
#include <string>

#include "renderer_choice.h"
#include "stop_request.h"
#include "stress_settings.h"

namespace artifact_scan {

// `artifact-scan stress`: stops at SIGINT or SIGTERM, draws with the
// renderer --renderer names, and returns the exit status.
int run_stress_command(const StressSettings& settings);

// The command itself, with the renderer and the stop request given: checks
// every output before any work, sets up the plug-in, the renderer and the
// streams, runs, writes the summary, the report and the heat map, and
// returns the exit status.
int run_stress_command(const StressSettings& settings, const RenderSetupMaker& make_setup, const StopRequest& stop);

}  // namespace artifact_scan
