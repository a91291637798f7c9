// SPDX-License-Identifier: MIT
// The metrics file for node_exporter's textfile collector: what it shows of each device, and
// the Prometheus text it is written in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "outcome/live_status.h"

namespace artifact_scan {

// One device as the metrics file shows it.
struct DeviceMetrics {
    std::string id;
    kiv::DeviceInfo device;
    DeviceState state = DeviceState::starting;
    Totals totals;
    double frames_per_second = 0;   // over the last interval; 0 once ended
    std::optional<double> updated_unix_seconds;  // when the device last reported a frame; none before its first
    int verdict_status = 0;         // what its results call for so far
    std::string clean_frame_sha256;  // its clean frame's fingerprint, empty until taken
};

// The run's devices in the Prometheus text format, as node_exporter's
// textfile collector reads it: a HELP and a TYPE line per metric, every
// sample labelled with the host and the device's id, no timestamps. A
// device that has not drawn a frame has no heartbeat sample.
std::string metrics_text(const std::string& host, double started_unix_seconds, const std::vector<DeviceMetrics>& devices);

// A label value as the terminal shows it (control and bidi characters and
// bytes that are not UTF-8 as escapes, see printable_line), with backslash
// and double quote escaped for the format.
std::string metric_label_value(const std::string& value);

}  // namespace artifact_scan
