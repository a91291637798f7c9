// SPDX-License-Identifier: MIT
// What each device's run shows of itself while it goes: its state, and the totals the progress
// lines and the metrics file read from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "kiv/renderer_backend.h"
#include "outcome/device_outcome.h"

namespace artifact_scan {

// Where a device's run is. The ended states are the last.
enum class DeviceState { starting, running, completed, interrupted, write_failed, not_started, hung, crashed, lost };
inline constexpr DeviceState device_states[] = {
    DeviceState::starting,    DeviceState::running, DeviceState::completed, DeviceState::interrupted,
    DeviceState::write_failed, DeviceState::not_started, DeviceState::hung, DeviceState::crashed,
    DeviceState::lost};
inline bool has_ended(DeviceState state) { return state >= DeviceState::completed; }
// "starting", "running", "completed", "interrupted", "write_failed",
// "not_started", "hung", "crashed", "lost".
const char* device_state_name(DeviceState state);
// The state a device's run ended in.
DeviceState ended_state(RunEnd end);

// What a device's run shows of itself while it goes, for the progress lines
// and the metrics file: written by the device's thread, read by the main
// thread at any time.
class LiveStatus {
public:
    using Clock = std::chrono::steady_clock;
    explicit LiveStatus(Clock::time_point run_start) : run_start_(run_start) {}

    // The device's thread, once set up (or not): what it draws on, or why
    // it cannot.
    void set_device(const kiv::DeviceInfo& device);
    void set_problem(const std::string& problem);
    // The clean frame's fingerprint once taken, and whether the clean frame
    // itself shows the GPU wrong (a verdict of GPU errors, whatever the totals).
    void set_clean_frame(const std::string& sha256, bool failed);
    // The device's thread, each frame: the totals so far, `device_seconds`
    // into the device's own run. Stamps the time of the update, the
    // device's heartbeat, unless `heartbeat` is false: the final totals of
    // a device that ended (a hung one's included) say nothing of when it
    // last drew.
    void publish(const Totals& totals, double device_seconds, bool heartbeat = true);
    // The device's thread. An ended state is set last, when the outcome is
    // complete, and published with release ordering.
    void set_state(DeviceState state) { state_.store(state, std::memory_order_release); }

    struct Snapshot {
        DeviceState state = DeviceState::starting;
        Totals totals;
        double device_seconds = 0;   // into the device's own run
        // Since the run started: when the device last published a
        // heartbeat; none before its first.
        std::optional<double> updated_seconds;
        kiv::DeviceInfo device;
        std::string problem;
        std::string clean_frame_sha256;
        bool clean_frame_failed = false;
    };
    Snapshot snapshot() const;

private:
    Clock::time_point run_start_;
    // Each written by the device's thread only and read by the main thread;
    // relaxed, as each is a value of its own: a snapshot may mix two frames'
    // totals, which only the progress lines and the metrics see.
    std::atomic<DeviceState> state_{DeviceState::starting};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> gpu_error_frames_{0};
    std::atomic<std::uint64_t> gpu_error_pixels_{0};
    std::atomic<std::uint64_t> injected_frames_{0};
    std::atomic<std::uint64_t> scanner_faults_{0};
    std::atomic<double> device_seconds_{0};
    std::atomic<double> updated_seconds_{-1};  // negative: no heartbeat yet
    mutable std::mutex mutex_;  // guards the four below
    kiv::DeviceInfo device_;
    std::string problem_;
    std::string clean_frame_sha256_;
    bool clean_frame_failed_ = false;
};

}  // namespace artifact_scan
