// SPDX-License-Identifier: MIT
// The host's side of the asynchronous scan: hand-overs and the result in flight.

#include "stress/async_hand_over.h"

#include <thread>

namespace artifact_scan {

namespace {
// Offers a frame to the scanner by polling: the awaited condition is itself a hand-over attempt,
// repeated about every 100 microseconds until the scanner takes it, the time-out passes or the
// caller gives up.
constexpr auto poll_period = std::chrono::microseconds(100);
}

bool AsyncHandOver::wait_for(const std::function<bool()>& done, const std::function<bool()>& give_up) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Reached only after done() has failed, so a first try that succeeds never consults the
        // deadline or give_up.
        if (std::chrono::steady_clock::now() > deadline || (give_up && give_up())) return false;
        std::this_thread::sleep_for(poll_period);
    }
    return true;
}

bool AsyncHandOver::offer(const std::function<void()>& before_offer, const std::function<void()>& after_offer,
                          const std::function<bool()>& give_up) {
    return wait_for(
        [&] {
            before_offer();
            const bool taken = scanner_.scan_frame_async(&renderer_, fast_scan_);
            after_offer();
            return taken;
        },
        give_up);
}

}  // namespace artifact_scan
