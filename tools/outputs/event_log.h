// SPDX-License-Identifier: MIT
// The --events stream of a stress run: one JSON record a line, written from every device's
// thread, or forwarded from its process to the supervisor that writes them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "image/pixel_position.h"
#include "outcome/device_outcome.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// The --events stream: JSON Lines, one record a line, each flushed as it is
// written, so a monitor can follow a run that lasts days. Every record has
// "event" (its kind), "seconds" (since its device's run started) and
// "device_id" (which device it is about). The devices of a run write from
// their own threads; each record is a line of its own.
class EventLog {
public:
    // Finding records of a kind `kept` leaves out are not written.
    explicit EventLog(TextStream stream, EventFindings kept = {}) : stream_(std::move(stream)), kept_(kept) {}
    // In a device's process: each record goes to `forward`, for the
    // supervisor to write.
    explicit EventLog(std::function<void(const std::string& line)> forward, EventFindings kept = {})
        : forward_(std::move(forward)), kept_(kept) {}

    // A record a device's process wrote, as it wrote it.
    void write_forwarded(const std::string& line) { write(line); }

    // `kind`: what must draw the same clean frame as this device.
    void start(const std::string& device_id, const std::string& started_utc, const std::string& host,
               const std::string& renderer, const kiv::DeviceInfo& device, const CleanFrameKind& kind);
    // A device that could not be set up, and why.
    void start_failed(const std::string& device_id, const std::string& renderer, const std::string& error);
    // A frame whose read-back was not what the scene and the injected
    // faults make: `read_backs` names which showed it ("sync", "async",
    // "tool"); a wrong draw shows in all of them, a wrong read-back in one.
    void gpu_error(const std::string& device_id, std::uint64_t frame, double seconds, std::uint64_t pixels,
                   PixelPosition first, const std::vector<const char*>& read_backs);
    // A frame with injected faults: how many, how many the stride visits,
    // and the first of those.
    void injected(const std::string& device_id, std::uint64_t frame, double seconds, std::uint32_t pixels,
                  std::int32_t visible, PixelPosition first);
    void scanner_fault(const std::string& device_id, std::uint64_t frame, double seconds, const char* path,
                       const std::string& message);
    // Every interval: the totals so far and the frame rate of the interval.
    void status(const std::string& device_id, double seconds, const Totals& totals, double interval_frames_per_second,
                const std::vector<SensorReading>& sensors);
    void end(double seconds, const DeviceOutcome& outcome, int exit_status);
    // A device that stopped completing frames, crashed or was lost, the
    // moment the supervisor knows it: the record's time is the detection,
    // and it gives that in UTC and the time of the last frame too.
    void device_failed(const DeviceOutcome& outcome);

    bool failed() const;
    std::string error() const;
    bool close();

private:
    void write(const std::string& line);

    mutable std::mutex mutex_;  // one line at a time, from any device's thread
    std::optional<TextStream> stream_;
    std::function<void(const std::string& line)> forward_;
    const EventFindings kept_;
};

}  // namespace artifact_scan
