// SPDX-License-Identifier: MIT
// Merging neighbouring intervals of the report's series.

#include "outcome/bounded_series.h"

#include "outcome/device_outcome.h"

namespace artifact_scan {

// Folds one interval into its predecessor in place, for BoundedSeries both while a point gathers
// and when it halves; lengths are summed rather than taken from the end times, so gaps between
// intervals stay uncounted.
void merge_into(IntervalStats& earlier, const IntervalStats& later) {
    earlier.end_seconds = later.end_seconds;
    earlier.seconds += later.seconds;
    const Totals& added = later.added;
    earlier.added.frames += added.frames;
    earlier.added.gpu_error_frames += added.gpu_error_frames;
    earlier.added.gpu_error_pixels += added.gpu_error_pixels;
    earlier.added.injected_frames += added.injected_frames;
    earlier.added.scanner_faults += added.scanner_faults;
    earlier.sensors = later.sensors;
}

}  // namespace artifact_scan
