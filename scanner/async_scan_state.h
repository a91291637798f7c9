// SPDX-License-Identifier: MIT
// The block the host's thread and the scan worker share, and the hand-over
// protocol that governs it.
#pragma once

#include <atomic>
#include <cstdint>

namespace kiv {

class Texture;

// The block shared by the scanner (the host's thread) and its worker.
//
// The flags carry the hand-over: the host writes the inputs, then raises
// `pending` (release); the worker reads them after it sees `pending`
// (acquire). The worker writes the results, then lowers `pending` and after
// it `busy` (release); the host reads the results only once both are low
// (acquire). While either is raised the textures belong to the worker.
//
// The counters `found`, `running_total` and `frames_scanned` are atomic
// because the host also zeroes them (reset_stats, start) while a scan may be
// publishing into them; a scan in flight at that moment counts after the reset.
// The worker's two running counts stop at INT32_MAX, as the scanner's do.
struct AsyncScanState {
    std::atomic<bool> pending{false};         // raised by the host, lowered by the worker (or join)
    std::atomic<bool> busy{false};            // raised and lowered by the worker (lowered by start, stop)
    std::atomic<bool> stop_requested{false};  // raised by join, lowered before a new worker starts
    Texture* frame_texture = nullptr;
    bool fast_scan = true;
    Texture* reference_texture = nullptr;
    std::atomic<std::int32_t> found{0};
    std::atomic<std::int32_t> running_total{0};
    std::int32_t artifact_x = -1;
    std::int32_t artifact_y = -1;
    std::uint32_t frame_width = 0;
    std::atomic<std::int32_t> frames_scanned{0};

    // The worker owns the block's textures from hand-over to publication.
    bool in_flight() const {
        return pending.load(std::memory_order_acquire) || busy.load(std::memory_order_acquire);
    }
};

}  // namespace kiv
