// SPDX-License-Identifier: MIT
// How the tests wait on what another thread or process does: a bounded poll, never a fixed
// sleep.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kiv_test {

// Polls `condition` until it holds or `timeout` passes; true when it held.
// The tests wait this way on anything another thread or process does (the
// scanner's worker, the tool writing its files); the time-out only bounds a
// test that would otherwise hang, so it is generous.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       std::chrono::microseconds interval = std::chrono::microseconds(200)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace kiv_test
