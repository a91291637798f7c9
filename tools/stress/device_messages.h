// SPDX-License-Identifier: MIT
// The device's end of the line protocol: messages sent whole, one a line, and a device's run
// reported through them to the supervisor.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "stress/device_protocol.h"
#include "stress/device_reporter.h"

namespace artifact_scan {

// One message a line, whole, led by the run's token: the device's thread
// and the scanner's worker (through the log) both send. `put` gets each
// line with its line end.
class MessageSender {
public:
    MessageSender(std::string token, std::function<void(const std::string& line)> put)
        : token_(std::move(token)), put_(std::move(put)) {}
    void send(const char* kind, const std::string& payload = {});

private:
    const std::string token_;
    std::mutex mutex_;
    std::function<void(const std::string& line)> put_;
};

// A device's run told as messages to the supervisor: the heartbeat every
// frame, the outcome whenever more than the frame count changed (so the
// supervisor holds everything judged up to the last completed frame), the
// series entry by entry, and the checkpoint files every interval and at
// the end.
class DeviceMessages final : public DeviceReporter {
public:
    DeviceMessages(MessageSender& sender, std::string checkpoint_folder)
        : sender_(sender), folder_(std::move(checkpoint_folder)) {}

    void device_made(const kiv::DeviceInfo& device) override;
    void running() override;
    void frame_done(const DeviceOutcome& outcome, double seconds) override;
    void interval_closed(const DeviceOutcome& outcome, const ClosedInterval& closed) override;
    void judged(const DeviceOutcome& outcome) override;
    void not_started(const std::string& error) override;

private:
    void send_outcome_if_changed(const DeviceOutcome& outcome);
    void checkpoint(const DeviceOutcome& outcome);
    // One checkpoint file; the first that cannot be written is told to the
    // supervisor (an output of the run has failed) and nothing more is tried.
    bool write_checkpoint(const std::string& path, const void* bytes, std::size_t size);

    MessageSender& sender_;
    std::string folder_;
    std::string last_mark_;
    bool clean_frame_written_ = false;
    bool checkpoint_failed_ = false;
    std::size_t evidence_sent_ = 0;  // entries of the outcome's evidence the supervisor has
};

}  // namespace artifact_scan
