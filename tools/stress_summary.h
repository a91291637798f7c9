#pragma once

#include <string>

#include "stress_outcome.h"
#include "stress_settings.h"

namespace artifact_scan {

// The text printed at the end of a stress run: what ran, throughput, what
// was injected, each path's results beside what was expected, any scanner
// faults and the verdict.
std::string stress_summary(const StressSettings& settings, const StressOutcome& outcome, int exit_status);

}  // namespace artifact_scan
