// SPDX-License-Identifier: MIT
// The asynchronous path: the hand-over to the worker thread, its loop, and
// its artifact line in the host log.
#include "artifact_scanner.h"
#include "kiv/log_mgr.h"
#include "kiv/utils.h"
#include "saturating_count.h"

namespace kiv {

namespace {

constexpr const char* artifact_line =
    "*** Artifact found at position: [%d ; %d] - total artifacts: %d - num frames scanned: %d ***";

// How long the worker idles between looks at `pending`, in units of
// utils::thread_sleep. A unit adapts to the worker: short (50 µs by default)
// while hand-overs keep it working, so a new frame is taken up within about
// a tenth of a millisecond; long (2 ms by default) once it has done nothing
// but sleep for 10 ms, so an idle worker wakes some 250 times a second.
// Tests and benchmarks may set both units (kiv/thread_sleep_unit.h).
constexpr unsigned idle_sleep = 2;

}  // namespace

bool ArtifactScanner::scan_frame_async(Renderer* source, bool fast_scan) {
    // Refusing while a scan is merely pending, not only while the worker is
    // busy, keeps the capture from rewriting a frame the worker is about to
    // take up.
    if (scan.in_flight()) return false;
    if (!bind_renderer(source)) return false;
    capture_frame(source);
    // The hand-over records the frame's width itself, and a hand-over that
    // could not be made is reported as the failure it is.
    return start_async_scan(frame_texture, fast_scan);
}

bool ArtifactScanner::start_async_scan(Texture* texture, bool fast_scan) {
    // The worker reads the pixmaps unchecked, so what it could not read is
    // refused here.
    if (!comparison_with(texture)) return false;
    // A second hand-over would rewrite the block under the worker.
    if (scan.in_flight()) return false;
    // The worker is made before anything changes, so a hand-over that fails
    // for want of a thread leaves the results and the block as they were;
    // the host's retry then reports the previous scan as if nothing happened.
    // Until `pending` is raised below the new worker only idles.
    if (worker_thread.empty()) {
        // Thread creation orders this store before everything the worker does.
        scan.stop_requested.store(false, std::memory_order_relaxed);
        if (!worker_thread.create(&ArtifactScanner::run_worker, &scan)) return false;
    }

    // The previous scan's result reaches the getters now.
    num_artifacts = scan.found.load();
    account(num_artifacts);
    artifact_x = scan.artifact_x;
    artifact_y = scan.artifact_y;

    // Hand-overs leave `running_total` alone: the logged total counts the
    // scans that found an artifact since the last start or reset_stats.
    scan.fast_scan = fast_scan;
    scan.frame_texture = texture;
    scan.reference_texture = reference_texture;
    scan.frame_width = texture->get_width();
    scan.found.store(0);
    scan.artifact_x = -1;
    scan.artifact_y = -1;
    scan.pending.store(true, std::memory_order_release);
    return true;
}

void ArtifactScanner::run_worker(void* state) {
    AsyncScanState& scan = *static_cast<AsyncScanState*>(state);
    while (!scan.stop_requested.load(std::memory_order_acquire)) {
        if (!scan.pending.load(std::memory_order_acquire)) {
            utils::thread_sleep(idle_sleep);
            continue;
        }
        Texture* const frame = scan.frame_texture;
        Texture* const reference = scan.reference_texture;
        if (frame == nullptr || reference == nullptr) continue;
        scan.busy.store(true, std::memory_order_release);

        const PixelPair pair = pixel_pair(reference, frame);
        const auto first = pixel_compare::find_first_difference_unless_stopped(
            pair.reference, pair.frame, pair.length, scan.fast_scan, scan.stop_requested);

        // Publish, then hand the block back: `pending` first, so the host
        // never sees `busy` low while this scan still looks pending.
        const std::int32_t found = first ? 1 : 0;
        scan.found.store(found);
        const std::int32_t total = saturating::add(scan.running_total, found);
        const std::int32_t frames = saturating::add(scan.frames_scanned, 1);
        pixel_compare::Position position;
        if (first) {
            position = pixel_compare::pixel_position(*first, scan.frame_width);
            scan.artifact_x = position.x;
            scan.artifact_y = position.y;
        }
        scan.pending.store(false, std::memory_order_release);
        scan.busy.store(false, std::memory_order_release);

        // The host may already be rewriting the block; log our own copies.
        if (first) LogMgr::get().tracef(artifact_line, position.x, position.y, total, frames);
    }
}

}  // namespace kiv
