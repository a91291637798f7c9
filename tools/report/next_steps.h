// SPDX-License-Identifier: MIT
// What the page tells its reader to look at next about a device that did not pass, by how it failed:
// the saved frames, its log lines, the kernel log around the failure, its sensors.
#pragma once

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "report/report_page.h"

namespace artifact_scan {

// What the steps point at besides the device's own record in the report.
struct StepPlaces {
    std::string section_id;  // the device's section, for links to its evidence and charts
    double start_utc = std::numeric_limits<double>::quiet_NaN();  // the run's start, seconds since 1970
    std::string log_file;               // the host log as the run named it; empty without one
    std::optional<FileLink> log_link;   // where the page finds it, when it does
    bool several = false;               // several devices: their log lines carry their ids
    std::vector<FileLink> first_wrong_frame;  // the first wrong frame kept, its reference and difference
    std::string sensor_chart;           // the id of its first sensor chart; empty without one
    std::string sensors_missing;        // why it has no sensor charts
};

// The device's next steps, a line or two each, most telling first; none for
// a device whose run passed (`look` clean). `device` is one of the report's
// devices, read only where its fields are present and of their types.
std::vector<NextStep> next_steps(const nlohmann::ordered_json& device, Verdict look, const StepPlaces& places);

}  // namespace artifact_scan
