// SPDX-License-Identifier: MIT
// The monitor: from the supervisor's loop, redraws the devices' progress and
// rewrites the metrics file.

#include "stress/run_monitor.h"

#include "outcome/device_outcome.h"

namespace artifact_scan {

// The marks and verdicts are sized from the member `devices_`, not the parameter, which has been
// moved from by then; this relies on `devices_` being declared before them. Settings, progress and
// failure are held by reference and must outlive the monitor.
RunMonitor::RunMonitor(const StressSettings& settings, std::vector<MonitoredDevice> devices, Progress& progress,
                       std::optional<MetricsOutput> metrics, RunFailure& failure)
    : settings_(settings),
      devices_(std::move(devices)),
      progress_(progress),
      metrics_(std::move(metrics)),
      failure_(failure),
      metrics_marks_(devices_.size()),
      verdicts_(devices_.size(), 0) {}

// Both show(), to notice a change, and write_metrics(), for the value written, come here, so the
// two cannot disagree. Hung, crashed and lost count as one condition.
int RunMonitor::snapshot_verdict(const LiveStatus::Snapshot& snapshot) {
    const DeviceState state = snapshot.state;
    return verdict_status(snapshot.totals, state == DeviceState::not_started,
                          state == DeviceState::hung || state == DeviceState::crashed || state == DeviceState::lost,
                          state == DeviceState::interrupted, snapshot.clean_frame_failed);
}

double RunMonitor::run_seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RunMonitor::show(bool last, bool now) {
    const double seconds = run_seconds();
    std::vector<LiveStatus::Snapshot> snapshots;
    std::vector<ProgressRow> rows;
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        const LiveStatus::Snapshot snapshot = devices_[index].live->snapshot();
        rows.push_back({devices_.size() > 1 ? devices_[index].id : std::string(), snapshot.state,
                        snapshot.totals.frames, snapshot.totals.gpu_error_frames, snapshot.device_seconds,
                        snapshot.problem});
        // A verdict that changed reaches the metrics file at once.
        const int verdict = snapshot_verdict(snapshot);
        // Once one device sets `now`, it stays set for the rest. Verdicts start at 0, so a first
        // verdict other than 0 counts as a change too.
        now = now || verdict != verdicts_[index];
        verdicts_[index] = verdict;
        snapshots.push_back(snapshot);
    }
    if (last)
        progress_.finish(rows);
    else
        progress_.update(seconds, rows);
    // `next_metrics_` starts at 0, so the first call writes. It then moves in whole intervals past
    // `seconds`: with an interval of 10, a write at 34 s that was due at 10 makes the next due at
    // 40, without catching up. The interval must be above zero or the loop would not end.
    if (metrics_ && (last || now || seconds >= next_metrics_)) {
        write_metrics(snapshots);
        while (next_metrics_ <= seconds) next_metrics_ += settings_.interval_seconds;
    }
}

// Needs `metrics_` to be set and one snapshot per device, in the order of `devices_`.
void RunMonitor::write_metrics(const std::vector<LiveStatus::Snapshot>& snapshots) {
    // After a failure the run is ending; the file stays as it last was.
    if (failure_.failed()) return;
    std::vector<DeviceMetrics> devices;
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        const LiveStatus::Snapshot& snapshot = snapshots[index];
        auto& [marked_frames, marked_seconds] = metrics_marks_[index];
        const double seconds = snapshot.device_seconds - marked_seconds;
        // The rate covers the time since the last write, not the whole run: 1200 frames at 10 s
        // and 1500 at 12 s give 150. With no device time in between it is 0, which avoids a
        // division by zero.
        const double rate = snapshot.state == DeviceState::running && seconds > 0
                                ? static_cast<double>(snapshot.totals.frames - marked_frames) / seconds
                                : 0;
        marked_frames = snapshot.totals.frames;
        marked_seconds = snapshot.device_seconds;
        std::optional<double> updated;
        if (snapshot.updated_seconds) updated = metrics_->started_unix_seconds + *snapshot.updated_seconds;
        devices.push_back({devices_[index].id, snapshot.device, snapshot.state, snapshot.totals, rate, updated,
                           snapshot_verdict(snapshot), snapshot.clean_frame_sha256});
    }
    std::string error;
    // A failure set here also makes later calls return at the top.
    if (!write_output(metrics_->target, metrics_text(metrics_->host, metrics_->started_unix_seconds, devices), error))
        failure_.set(error);
}

}  // namespace artifact_scan
