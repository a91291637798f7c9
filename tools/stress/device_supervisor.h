// SPDX-License-Identifier: MIT
// The supervised stress run: every device at once, each in a process (or a test's thread) of
// its own, watched until each has a verdict, hung, crashed and lost devices included.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/plugin_module.h"
#include "platform/stop_request.h"
#include "platform/system_calls.h"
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

// Where the devices of a run keep their checkpoints (the clean frame and the
// heat map's counts, too large to stream every frame): a folder only this
// user may enter, in the system's temporary folder, with one folder a
// device, removed at the end. Only a run that draws a heat map (--heatmap
// or --html) has one.
class CheckpointFolders {
public:
    // Also removes the folders killed runs left behind. Nothing, with a
    // one-line reason, when the run needs the folder and it cannot be made:
    // the heat map would be lost, and there is no other place it may go.
    static std::unique_ptr<CheckpointFolders> make(const StressSettings& settings, std::size_t devices,
                                                   std::string& error);
    ~CheckpointFolders();
    CheckpointFolders(const CheckpointFolders&) = delete;
    CheckpointFolders& operator=(const CheckpointFolders&) = delete;

    // The device's folder; empty when the run keeps no checkpoints.
    std::string device_folder(std::size_t index) const;
    // Folders of killed runs that could not be removed, to be named.
    const std::vector<std::string>& left_behind() const { return left_behind_; }

private:
    CheckpointFolders() = default;
    PrivateFolder root_;
    std::vector<std::string> left_behind_;
};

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
    // Where the devices keep their checkpoints; none when null.
    const CheckpointFolders* checkpoints = nullptr;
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
