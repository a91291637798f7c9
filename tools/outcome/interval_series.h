// SPDX-License-Identifier: MIT
// Cutting a device's run into --interval slices for the report's series, applied the same way
// by the device's run and by the supervisor's copy of it.
#pragma once

#include <optional>

#include "platform/gpu_sensors.h"
#include "outcome/bounded_series.h"
#include "outcome/device_outcome.h"

namespace artifact_scan {

// An interval just closed, and whether it replaces the series' last point
// (a short rest at the end of the run joins the point before it).
struct ClosedInterval {
    IntervalStats stats;
    bool replaces_last = false;
};

// Applies a closed interval to a series, the way close() does: whoever
// keeps a copy of the series (the supervisor) gets the same points.
void add_closed_interval(BoundedSeries<IntervalStats>& intervals, const ClosedInterval& closed);

// Cuts a device's run into intervals of --interval seconds: each entry is
// the difference of the totals at its end and at its start, with the
// device's sensors read at its end. The entries go into `intervals` (the
// outcome's series, which merges them as the run grows), which only close()
// adds to.
class IntervalSeries {
public:
    IntervalSeries(double interval_seconds, const GpuSensors* sensors, BoundedSeries<IntervalStats>& intervals)
        : interval_seconds_(interval_seconds), next_end_(interval_seconds), sensors_(sensors), intervals_(intervals) {}

    // Whether an interval ends at `now`, into the device's run.
    bool due(double now) const { return now >= next_end_; }
    // Closes the interval that ends at `now` with the run's `totals` then;
    // `last` closes the run's final, usually partial, one. Nothing when
    // there is nothing to close, else the interval closed.
    std::optional<ClosedInterval> close(double now, const Totals& totals, bool last = false);

private:
    double interval_seconds_;
    double start_ = 0;
    double next_end_;
    Totals start_totals_;
    const GpuSensors* sensors_;
    BoundedSeries<IntervalStats>& intervals_;
};

}  // namespace artifact_scan
