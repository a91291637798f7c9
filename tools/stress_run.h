#pragma once

#include <string>

#include "gpu_scene.h"
#include "host_log.h"
#include "kiv/artifact_scanner_interface.h"
#include "kiv/renderer.h"
#include "stress_outcome.h"
#include "stress_settings.h"

namespace artifact_scan {

// What the stress loop works with. `sync_scanner` and `async_scanner` are
// two separate scanner objects serving the same renderer, so in --mode both
// every frame goes through both paths; either is null when its path is not
// run. `target` is the render target frames are drawn into, or null for the
// framebuffer. `gpu_scene`, when set, draws the frames and their faults on
// the GPU instead of the drawing calls of the software scene.
struct StressRig {
    kiv::Renderer& renderer;
    kiv::GpuRenderTarget* target = nullptr;
    kiv::ArtifactScannerInterface* sync_scanner = nullptr;
    kiv::ArtifactScannerInterface* async_scanner = nullptr;
    const HostLog& log;
    GpuScene* gpu_scene = nullptr;
};

// Renders the reference frame and then frame after frame until the frame or
// time limit, injects the planned faults, has the scanner(s) scan every frame
// and checks each result against what was injected. A disagreement is
// recorded as a scanner fault and the run goes on. False, with a reason in
// `error`, only when the run could not be set up.
bool run_stress(const StressSettings& settings, const StressRig& rig, StressOutcome& outcome, std::string& error);

}  // namespace artifact_scan
