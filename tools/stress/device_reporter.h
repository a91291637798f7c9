// SPDX-License-Identifier: MIT
// The interface through which a device's run tells the supervisor how it goes, whether it
// runs in a process of its own or on a thread.
#pragma once

#include <string>

#include "kiv/renderer_backend.h"
#include "outcome/device_outcome.h"
#include "outcome/interval_series.h"

namespace artifact_scan {

// What a device's run tells the supervisor as it goes, besides the log and
// the events: called on the device's thread, in this order: device_made,
// running, then frame_done for every frame (0 is the reference) and
// interval_closed for every entry of the series, and judged once the last
// frame is judged and the scanners are shut down, while the renderer still
// exists. A device that cannot be set up gets not_started instead.
class DeviceReporter {
public:
    virtual ~DeviceReporter() = default;
    virtual void device_made(const kiv::DeviceInfo& device) = 0;
    virtual void running() = 0;
    virtual void frame_done(const DeviceOutcome& outcome, double seconds) = 0;
    // `closed` is the interval just added to `outcome.intervals`.
    virtual void interval_closed(const DeviceOutcome& outcome, const ClosedInterval& closed) = 0;
    virtual void judged(const DeviceOutcome& outcome) = 0;
    virtual void not_started(const std::string& error) = 0;
};

}  // namespace artifact_scan
