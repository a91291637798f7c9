#pragma once

#include "stress_settings.h"

namespace artifact_scan {

// `artifact-scan stress`: sets up the plug-in, the renderer and the log,
// runs the stress loop, writes the summary, report and heat map, and
// returns the exit status.
int run_stress_command(const StressSettings& settings);

}  // namespace artifact_scan
