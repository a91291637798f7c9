// SPDX-License-Identifier: MIT
// Where each device's run is, shared with the threads that show it.

#include "outcome/live_status.h"

#include <algorithm>

namespace artifact_scan {

const char* device_state_name(DeviceState state) {
    switch (state) {
        case DeviceState::starting: return "starting";
        case DeviceState::running: return "running";
        case DeviceState::completed: return "completed";
        case DeviceState::interrupted: return "interrupted";
        case DeviceState::write_failed: return "write_failed";
        case DeviceState::not_started: return "not_started";
        case DeviceState::hung: return "hung";
        case DeviceState::crashed: return "crashed";
        case DeviceState::lost: return "lost";
    }
    // Each enumerator returns inside the switch, so only a value outside the enumeration gets
    // here; without this line control would run off the end of the function.
    return "starting";
}

// Each way a run can end has one state of its own, and the fallback is an ended state too, so
// has_ended() holds for whatever this returns.
DeviceState ended_state(RunEnd end) {
    switch (end) {
        case RunEnd::completed: return DeviceState::completed;
        case RunEnd::interrupted: return DeviceState::interrupted;
        case RunEnd::write_failed: return DeviceState::write_failed;
        case RunEnd::not_started: return DeviceState::not_started;
        case RunEnd::hung: return DeviceState::hung;
        case RunEnd::crashed: return DeviceState::crashed;
        case RunEnd::lost: return DeviceState::lost;
    }
    return DeviceState::completed;
}

void LiveStatus::set_device(const kiv::DeviceInfo& device) {
    const std::lock_guard lock(mutex_);
    device_ = device;
}

void LiveStatus::set_problem(const std::string& problem) {
    const std::lock_guard lock(mutex_);
    problem_ = problem;
}

// Both fields change under one lock, so a snapshot never pairs a new fingerprint with the old
// verdict.
void LiveStatus::set_clean_frame(const std::string& sha256, bool failed) {
    const std::lock_guard lock(mutex_);
    clean_frame_sha256_ = sha256;
    clean_frame_failed_ = failed;
}

// Uses atomics rather than mutex_, so the drawing thread does not wait each frame while snapshot()
// copies strings.
void LiveStatus::publish(const Totals& totals, double device_seconds, bool heartbeat) {
    constexpr auto relaxed = std::memory_order_relaxed;
    frames_.store(totals.frames, relaxed);
    gpu_error_frames_.store(totals.gpu_error_frames, relaxed);
    gpu_error_pixels_.store(totals.gpu_error_pixels, relaxed);
    injected_frames_.store(totals.injected_frames, relaxed);
    scanner_faults_.store(totals.scanner_faults, relaxed);
    device_seconds_.store(device_seconds, relaxed);
    // Without a heartbeat the earlier stamp stays. The floor of 0 matters because snapshot() reads
    // a negative value as no heartbeat yet: a time slightly before run_start_, say -0.002, is
    // stored as 0.
    if (heartbeat)
        updated_seconds_.store(std::max(0.0, std::chrono::duration<double>(Clock::now() - run_start_).count()), relaxed);
}

LiveStatus::Snapshot LiveStatus::snapshot() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    Snapshot snapshot;
    // Loaded first, with acquire to pair with the release in set_state(): once an ended state is
    // seen, the totals published before it are visible to the loads below. Loaded last, it could
    // accompany older totals.
    snapshot.state = state_.load(std::memory_order_acquire);
    // The values are matched by position, so their order has to follow that of Totals.
    snapshot.totals = {frames_.load(relaxed), gpu_error_frames_.load(relaxed), gpu_error_pixels_.load(relaxed),
                       injected_frames_.load(relaxed), scanner_faults_.load(relaxed)};
    snapshot.device_seconds = device_seconds_.load(relaxed);
    if (const double updated = updated_seconds_.load(relaxed); updated >= 0) snapshot.updated_seconds = updated;
    const std::lock_guard lock(mutex_);
    snapshot.device = device_;
    snapshot.problem = problem_;
    snapshot.clean_frame_sha256 = clean_frame_sha256_;
    snapshot.clean_frame_failed = clean_frame_failed_;
    return snapshot;
}

}  // namespace artifact_scan
