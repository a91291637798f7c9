#pragma once

#include <nlohmann/json.hpp>

#include "scanner_session.h"
#include "stress_outcome.h"
#include "stress_settings.h"

namespace artifact_scan {

// The machine-readable report of a stress run: the tool and plug-in, the
// settings, one entry per scanned frame and the summary.
nlohmann::ordered_json stress_report(const StressSettings& settings, const PluginIdentity& plugin,
                                     const StressOutcome& outcome, int exit_status);

}  // namespace artifact_scan
