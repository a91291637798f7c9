// SPDX-License-Identifier: MIT
// What the supervisor shows of a run while it goes: each device's progress line and the
// metrics file, redrawn and rewritten every --interval.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outcome/live_status.h"
#include "outputs/metrics_file.h"
#include "outputs/progress.h"
#include "outcome/run_failure.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// One device as the monitor sees it.
struct MonitoredDevice {
    std::string id;
    const LiveStatus* live = nullptr;
};

// Where the metrics file goes and what it says of the run.
struct MetricsOutput {
    OutputTarget target;
    std::string host;
    double started_unix_seconds = 0;
};

// Shows a run's devices from the supervisor's loop: redraws their progress
// lines and rewrites the metrics file every --interval (first at once, at
// once when a device's state changes, last when every device has ended). A
// metrics file that cannot be written is a failure of the run, which ends
// every device's run.
class RunMonitor {
public:
    RunMonitor(const StressSettings& settings, std::vector<MonitoredDevice> devices, Progress& progress,
               std::optional<MetricsOutput> metrics, RunFailure& failure);

    // `last` once every device has ended; `now` rewrites the metrics file
    // whether its interval is over or not.
    void show(bool last, bool now = false);
    double run_seconds() const;

private:
    void write_metrics(const std::vector<LiveStatus::Snapshot>& snapshots);
    static int snapshot_verdict(const LiveStatus::Snapshot& snapshot);

    const StressSettings& settings_;
    std::vector<MonitoredDevice> devices_;
    Progress& progress_;
    std::optional<MetricsOutput> metrics_;
    RunFailure& failure_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double next_metrics_ = 0;
    // Per device, the frames and seconds at the last metrics file, for its
    // frames per second.
    std::vector<std::pair<std::uint64_t, double>> metrics_marks_;
    // Per device, the verdict the metrics file last showed.
    std::vector<int> verdicts_;
};

}  // namespace artifact_scan
