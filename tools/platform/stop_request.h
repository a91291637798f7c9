// SPDX-License-Identifier: MIT
// How a run learns that it should end early: one request, raised by a signal or by the tool,
// that every device's run polls between frames.
#pragma once

#include <atomic>

namespace artifact_scan {

// A request to end runs early, which any number of runs on any threads
// poll between frames. request() may be called from a signal handler: it
// is one store to a lock-free atomic. The first request wins; its reason
// (a signal number, or 0 for none) stays readable.
class StopRequest {
public:
    static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may set it");

    void request(int signal_number) {
        int none = no_request;
        reason_.compare_exchange_strong(none, signal_number, std::memory_order_relaxed);
        requests_.fetch_add(1, std::memory_order_relaxed);
    }
    // Whether it was asked again: stop waiting for anything.
    bool repeated() const { return requests_.load(std::memory_order_relaxed) > 1; }
    bool requested() const { return reason_.load(std::memory_order_relaxed) != no_request; }
    // The signal that asked, or 0 when the stop came from elsewhere.
    int signal_number() const {
        const int reason = reason_.load(std::memory_order_relaxed);
        return reason == no_request ? 0 : reason;
    }

private:
    static constexpr int no_request = -1;
    // Written by whoever asks to stop (a signal handler on any thread),
    // read by the runs. Relaxed: it publishes nothing but itself.
    std::atomic<int> reason_{no_request};
    std::atomic<int> requests_{0};  // the same, counted
};

}  // namespace artifact_scan
