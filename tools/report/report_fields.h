// SPDX-License-Identifier: MIT
// The check of every field of a report that the page or merge reads, so
// that a hostile report is refused with one line instead of misread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace artifact_scan {

// Checks every field of a stress report that the page or the merge reads,
// for its type and a sane range, so what reads them afterwards never meets
// a value it cannot take (an exit status of 1e300, a verdict of `true`, a
// chart value the axes cannot be drawn for). The rules are those of
// docs/schemas/stress-report.schema.json, version 2 without a device's id,
// settings, outputs and start error. False with one line naming the first
// field that breaks them ("devices[0].verdict.exit_status: not 0, 1, 2, 3 or 4").
bool check_report_fields(const nlohmann::ordered_json& report, std::string& error);

}  // namespace artifact_scan
