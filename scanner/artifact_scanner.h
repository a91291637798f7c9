// SPDX-License-Identifier: MIT
// The plug-in class: the scanner's fields, the interface it implements and
// the internal steps its operations share. The header a reader opens first.
#pragma once

#include <cstdint>
#include <optional>

#include "async_scan_state.h"
#include "kiv/artifact_scanner_interface.h"
#include "kiv/thread.h"
#include "texture_pixels.h"

namespace kiv {

// The artifact scanner. The first frame it captures (and the first after a
// reset) becomes its reference; every later frame is compared with it pixel
// by pixel, either on the calling thread (scan_frame: every differing pixel
// is counted) or on a worker thread (scan_frame_async: the worker looks for
// the first differing pixel, logs it, and its result reaches the getters at
// the next hand-over).
//
// One host thread calls the interface; the worker touches only `scan` and the
// two textures it names. Operations call one another through the virtual
// interface, so a host's override is honoured everywhere.
class ArtifactScanner : public ArtifactScannerInterface {
public:
    ArtifactScanner();
    // Ends a worker that is still running; textures are the host's to give
    // back through release_resources.
    ~ArtifactScanner() override;

    bool initialize() override;
    bool terminate() override;
    bool start() override;
    bool stop() override;

    bool release_resources(Renderer* renderer) override;
    bool scan_frame(Renderer* renderer, bool fast_scan) override;
    bool scan_frame_async(Renderer* renderer, bool fast_scan) override;
    bool stop_scan_thread() override;
    int count_artifacts(Texture* texture, bool fast_scan) override;
    bool start_async_scan(Texture* texture, bool fast_scan) override;
    bool find_first_artifact(Texture* texture, bool fast_scan) override;
    void reset() override;
    int get_num_artifacts() override;
    int get_max_num_artifacts() override;
    int get_total_num_artifacts() override;
    int get_artifact_x() override;
    int get_artifact_y() override;
    void reset_stats() override;
    void reset_reference() override;
    void set_render_target(GpuRenderTarget* target) override;

private:
    void join_worker();
    bool bind_renderer(Renderer* renderer);
    void capture_frame(Renderer* renderer);
    void take_reference();
    // What comparing `texture` with the reference reads; nothing without a
    // reference, without a texture, or when a pixmap is missing.
    std::optional<PixelPair> comparison_with(Texture* texture);
    // Makes the pixel at `index` of the reference the latest reported artifact.
    void report_artifact_at(std::uint32_t index);
    // Adds one scan's count to the total (which stops at INT32_MAX) and the
    // maximum.
    void account(std::int32_t count);
    static void run_worker(void* state);

    Renderer* renderer = nullptr;
    GpuRenderTarget* render_target = nullptr;
    Texture* frame_texture = nullptr;
    Texture* reference_texture = nullptr;
    bool reference_taken = false;
    std::int32_t num_artifacts = 0;
    std::int32_t total_num_artifacts = 0;
    std::int32_t max_num_artifacts = 0;
    std::int32_t artifact_x = -1;
    std::int32_t artifact_y = -1;
    AsyncScanState scan;
    platform::ThreadHandle worker_thread;
};

}  // namespace kiv
