// SPDX-License-Identifier: MIT
// The supervised stress run: every device at once, each in a process (or a test's thread) of
// its own, watched until each has a verdict, hung, crashed and lost devices included.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kiv/plugin_module.h"
#include "platform/stop_request.h"
#include "outcome/device_outcome.h"
#include "outcome/device_plan.h"
#include "outputs/evidence.h"
#include "outputs/event_log.h"
#include "outputs/progress.h"
#include "outcome/run_failure.h"
#include "outcome/run_identity.h"
#include "outputs/run_log.h"
#include "stress/run_monitor.h"

namespace artifact_scan {

// What the devices of a supervised run share. Without `module` each device
// runs in a process of its own, started from this executable; with it (in
// tests that bring devices of their own) on a thread, through the same
// messages.
struct SupervisedRun {
    const StressSettings& settings;
    const RunIdentity& identity;
    RunLog& log;
    EventLog* events = nullptr;
    const StopRequest& stop;
    RunFailure& failure;
    const kiv::PluginModule* module = nullptr;
    const RenderSetupMaker* make_setup = nullptr;
};

// Runs every device at once and watches them until each has a verdict:
// takes in their messages (so `outcomes` hold everything judged up to each
// device's last completed frame), shows them through the monitor, and
// names what the GPU did. A device that completes no frame for the hang
// timeout (while starting, running or taking down, each alike), is still
// going the hang timeout after the planned time counted from its first
// frame, or a short grace after a stop, is hung and killed; one whose
// process dies, ends without a final outcome that covers its plan or its
// stop, or breaks the protocol is crashed; one whose driver says it is gone
// is lost. Every failure gets the time of the device's last frame and of
// its detection. The hang clocks leave out the spells this process was
// stopped or frozen for (job control is followed meanwhile: see
// follow_job_control). It never waits on a device for ever: a process that
// does not die when killed is left behind. `evidence` is one a device (may
// be null). The heat maps come back from the devices' checkpoints.
void supervise_devices(const SupervisedRun& run, const std::vector<PlannedDevice>& devices,
                       const std::vector<EvidenceFolder*>& evidence, Progress& progress,
                       std::optional<MetricsOutput> metrics, std::vector<DeviceOutcome>& outcomes);

}  // namespace artifact_scan
