// SPDX-License-Identifier: MIT
// The stress run's JSON report, as --json writes it and `report` and `merge` read it back.
#pragma once

#include <nlohmann/json.hpp>

#include "outcome/device_outcome.h"
#include "outcome/run_identity.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// The version of the report's shape; it grows when a field changes
// meaning or goes away.
inline constexpr int report_schema_version = 3;

// One device's part of the report, whole in itself: its id and what drew,
// the settings its frames were made with, its own outputs, why it could not
// start (if so), how the run went, GPU errors, injected faults, each path's
// results, scanner faults, the per-interval series, the saved frames and
// the device's verdict.
nlohmann::ordered_json device_report(const StressSettings& settings, const DeviceOutcome& outcome);

// The machine-readable report of a stress run: the tool, the plug-in, the
// host, the settings, a part per device and the run's verdict. Totals and
// bounded lists only: nothing in it grows with the number of frames.
nlohmann::ordered_json stress_report(const StressSettings& settings, const RunIdentity& identity,
                                     const std::vector<DeviceOutcome>& devices, const RunVerdict& verdict);

}  // namespace artifact_scan
