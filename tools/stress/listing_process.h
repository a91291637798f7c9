// SPDX-License-Identifier: MIT
// Listing the devices in a process of its own, so that a stress run's supervisor never calls
// into a driver.
#pragma once

#include "scene/renderer_choice.h"

namespace artifact_scan {

// The devices this build can draw on, as `artifact-scan devices --json`
// lists them in a process of its own: listing makes a context on every
// device, and the supervisor of a run never calls into a driver itself. A
// listing that fails, or takes longer than `timeout_seconds`, gives no
// device and says why among the problems.
DeviceList list_devices_in_a_process(double timeout_seconds);

}  // namespace artifact_scan
