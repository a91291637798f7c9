#pragma once

#include <vector>

#include "platform/gpu_sensors.h"
#include "stress/device_outcome.h"

namespace artifact_scan {

// Cuts a device's run into intervals of --interval seconds: each entry is
// the difference of the totals at its end and at its start, with the
// device's sensors read at its end. The entries live in `intervals` (the
// outcome's series), which only close() appends to.
class IntervalSeries {
public:
    IntervalSeries(double interval_seconds, const GpuSensors* sensors, std::vector<IntervalStats>& intervals)
        : interval_seconds_(interval_seconds), next_end_(interval_seconds), sensors_(sensors), intervals_(intervals) {}

    // Whether an interval ends at `now`, into the device's run.
    bool due(double now) const { return now >= next_end_; }
    // Closes the interval that ends at `now` with the run's `totals` then;
    // `last` closes the run's final, usually partial, one. Null when there
    // is nothing to close, else the entry closed (or replaced: a short rest
    // at the end joins the entry before it). Each entry's index stays its
    // place in the series.
    const IntervalStats* close(double now, const Totals& totals, bool last = false);

private:
    double interval_seconds_;
    double start_ = 0;
    double next_end_;
    Totals start_totals_;
    const GpuSensors* sensors_;
    std::vector<IntervalStats>& intervals_;
};

}  // namespace artifact_scan
