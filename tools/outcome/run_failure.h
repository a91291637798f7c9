// SPDX-License-Identifier: MIT
// The one failure that stops every device's run: an output they all share (the metrics file)
// that can no longer be written.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace artifact_scan {

// The first failure of an output that the whole run shares and the main
// thread writes (the metrics file). Each device's run stops at it as at a
// failure of its own streams. Any thread may set and read it.
class RunFailure {
public:
    void set(const std::string& message) {
        const std::lock_guard lock(mutex_);
        if (message_.empty()) message_ = message;
        failed_.store(true, std::memory_order_relaxed);
    }
    // Cheap enough to ask every frame.
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    std::string message() const {
        const std::lock_guard lock(mutex_);
        return message_;
    }

private:
    mutable std::mutex mutex_;
    std::string message_;
    // Raised after the message is set; message() takes the lock to read it.
    std::atomic<bool> failed_{false};
};

}  // namespace artifact_scan
