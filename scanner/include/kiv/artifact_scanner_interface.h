// SPDX-License-Identifier: MIT
// The artifact scanner's virtual interface, in the order a host's calls
// reach it: what a host compiles against to drive the loaded module.
#pragma once

#include "kiv/plugin.h"

namespace kiv {

class GpuRenderTarget;
class Renderer;
class Texture;

// What a host calls on the artifact scanner. Hosts reach the object only
// through these virtual operations, so their order of declaration (after the
// base's destructor, trace functions and lifecycle) is a binary contract:
// never reorder, insert or remove one.
class ArtifactScannerInterface : public Plugin {
public:
    bool initialize() override = 0;
    bool terminate() override = 0;

    // Ends the worker and gives the textures back; `renderer` must be the one
    // the scanner is bound to (null while it is bound to none).
    virtual bool release_resources(Renderer* renderer) = 0;
    // Captures a frame and counts its artifacts on the calling thread.
    virtual bool scan_frame(Renderer* renderer, bool fast_scan) = 0;
    // Captures a frame and hands it to the worker; its result shows one
    // hand-over later.
    virtual bool scan_frame_async(Renderer* renderer, bool fast_scan) = 0;
    virtual bool stop_scan_thread() = 0;
    // Differing pixels of `texture` against the reference; -1 without one.
    virtual int count_artifacts(Texture* texture, bool fast_scan) = 0;
    virtual bool start_async_scan(Texture* texture, bool fast_scan) = 0;
    virtual bool find_first_artifact(Texture* texture, bool fast_scan) = 0;
    virtual void reset() = 0;
    virtual int get_num_artifacts() = 0;
    virtual int get_max_num_artifacts() = 0;
    virtual int get_total_num_artifacts() = 0;
    virtual int get_artifact_x() = 0;
    virtual int get_artifact_y() = 0;
    virtual void reset_stats() = 0;
    virtual void reset_reference() = 0;
    // Frames are read from `target` from now on (null: the framebuffer); the
    // statistics restart and the next capture takes a new reference.
    virtual void set_render_target(GpuRenderTarget* target) = 0;
};

}  // namespace kiv
