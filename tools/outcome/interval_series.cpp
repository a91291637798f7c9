// SPDX-License-Identifier: MIT
// The per-interval series of a device's run.

#include "outcome/interval_series.h"

namespace artifact_scan {

void add_closed_interval(BoundedSeries<IntervalStats>& intervals, const ClosedInterval& closed) {
    if (closed.replaces_last && !intervals.empty()) intervals.pop_back();
    intervals.push_back(closed.stats);
}

std::optional<ClosedInterval> IntervalSeries::close(double now, const Totals& totals, bool last) {
    if (now <= start_) return std::nullopt;
    ClosedInterval closed;
    // A run that ends just after an interval closed would end the series
    // with a sliver whose rate means nothing (a few frames in a millisecond):
    // that rest goes into the interval before it.
    if (last && !intervals_.empty() && now - start_ < interval_seconds_ / 4) {
        const IntervalStats& previous = intervals_.back();
        start_ = previous.end_seconds - previous.seconds;
        start_totals_ = start_totals_.minus(previous.added);
        closed.replaces_last = true;
    }
    IntervalStats& stats = closed.stats;
    stats.end_seconds = now;
    stats.seconds = now - start_;
    stats.added = totals.minus(start_totals_);
    if (sensors_ != nullptr) stats.sensors = sensors_->sample();
    add_closed_interval(intervals_, closed);
    start_ = now;
    start_totals_ = totals;
    while (next_end_ <= now) next_end_ += interval_seconds_;
    return closed;
}

}  // namespace artifact_scan
