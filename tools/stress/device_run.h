// SPDX-License-Identifier: MIT
// One device's frame loop and what it works with: the renderer, scene and scanners it drives,
// and the streams it writes its findings to.
#pragma once

#include <string>

#include "kiv/artifact_scanner_interface.h"
#include "kiv/renderer.h"
#include "platform/gpu_sensors.h"
#include "platform/stop_request.h"
#include "scene/frame_scene.h"
#include "outcome/device_outcome.h"
#include "outputs/event_log.h"
#include "outputs/evidence.h"
#include "stress/device_reporter.h"
#include "outcome/run_failure.h"
#include "outputs/run_log.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// What one device's run works with. `sync_scanner` and `async_scanner` are
// two scanner objects serving the same renderer, so in --mode both every
// frame goes through both paths; either is null when its path is not run.
// `target` is the render target frames are drawn into, or null for the
// framebuffer. `sensors`, when set, are read at the end of every interval.
struct DeviceRig {
    kiv::Renderer& renderer;
    FrameScene& scene;
    kiv::GpuRenderTarget* target = nullptr;
    kiv::ArtifactScannerInterface* sync_scanner = nullptr;
    kiv::ArtifactScannerInterface* async_scanner = nullptr;
    const GpuSensors* sensors = nullptr;
};

// Where the run writes and shows itself as it goes; all but the log may be
// null. The log and the events are shared by the devices of a run; a
// failure of either, or a `failure` of the run, ends the device's run.
struct RunStreams {
    RunLog& log;
    EventLog* events = nullptr;
    EvidenceFolder* evidence = nullptr;
    DeviceReporter* reporter = nullptr;
    const RunFailure* failure = nullptr;
};

// Renders the reference frame and then frame after frame until the frame or
// time limit or a stop request, injects the planned faults, has the
// scanner(s) scan every frame, and judges every read-back the scanners
// received: against the clean frame with the injected faults (GPU errors)
// and against each scanner's reports (scanner faults). Everything it finds
// goes into `outcome` and the streams; a write failure of a stream ends the
// run early. A renderer that says its device failed (lost, reset, a
// read-back it could not make) ends the run as RunEnd::lost at that frame,
// which is not counted: a read-back that wrote nothing is never judged. Runs entirely on the calling thread (besides the scanners' own
// workers) and touches no global state but the host log, so several runs
// can go on side by side, each on its own thread; the worker's artifact
// lines are counted under the calling thread's log context. False, with a
// reason in `error`, only when the run could not be set up.
bool run_device(const StressSettings& settings, const DeviceRig& rig, const RunStreams& streams,
                const StopRequest& stop, DeviceOutcome& outcome, std::string& error);

}  // namespace artifact_scan
