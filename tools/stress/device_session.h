// SPDX-License-Identifier: MIT
// One device's whole run on a thread of its own, and what it shares with the run's other
// devices: the settings, the plug-in module, the log and the stop request.
#pragma once

#include "kiv/plugin_module.h"
#include "outcome/device_outcome.h"
#include "outcome/device_plan.h"
#include "stress/device_run.h"
#include "outcome/run_identity.h"

namespace artifact_scan {

// What every device of a run shares with the others.
struct SharedRun {
    const StressSettings& settings;
    const RunIdentity& identity;
    const kiv::PluginModule& module;
    const RenderSetupMaker& make_setup;
    RunLog& log;
    EventLog* events = nullptr;
    const StopRequest& stop;
    const RunFailure& failure;
    // On a run of several devices each device's thread writes to the log
    // under the device's id, and so do the scanner workers it starts.
    bool several = false;
};

// One device's whole run, on the calling thread, which is its own: makes
// its renderer and scene, render target and scanners, runs it, and gives
// everything back, so each device's renderer is only ever used by one
// thread. `outcome` gets what the run found; a device that cannot be set
// up, or whose first frame cannot be read back, gets RunEnd::not_started
// and the reason. `reporter` hears of the run as it goes. The verdict, its
// log line and its event are the supervisor's, which alone knows whether
// the device's process hung or died. `evidence` may be null.
void drive_device(const SharedRun& shared, const PlannedDevice& device, EvidenceFolder* evidence,
                  DeviceOutcome& outcome, DeviceReporter& reporter);

}  // namespace artifact_scan
