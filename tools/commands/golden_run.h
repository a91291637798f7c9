// SPDX-License-Identifier: MIT
// `stress --golden REPORT`: the clean frames of a run on a machine the operator trusts, read
// and checked before this run draws anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outcome/clean_frame.h"
#include "outcome/device_plan.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// The trusted report's clean frames this run's devices may be judged by:
// every device of it with a fingerprint and a verdict that found nothing
// wrong, each with its picture when the trusted run kept one (its
// --save-frames) and it lies in the report's folder and matches the
// fingerprint. Nothing, with a one-line reason, for a report that cannot be
// read, holds no usable fingerprint, disagrees with itself (two devices of
// one kind, two clean frames), has a picture that is not the frame its
// fingerprint names, or holds no clean frame of the frame size, surface and
// scene one of `devices` draws; whether the device and driver match too is
// known once each device is made, and a device that does not is not tested.
std::optional<std::vector<GoldenFrame>> read_golden_frames(const StressSettings& settings,
                                                           const std::vector<PlannedDevice>& devices,
                                                           std::string& error);

}  // namespace artifact_scan
