#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_outcome.h"
#include "output_file.h"

namespace artifact_scan {

// The --events stream: JSON Lines, one record a line, each flushed as it is
// written, so a monitor can follow a run that lasts days. Every record has
// "event" (its kind) and "seconds" (since the run started).
class EventLog {
public:
    explicit EventLog(TextStream stream) : stream_(std::move(stream)) {}

    void start(const std::string& started_utc, const std::string& host, const std::string& renderer,
               const kiv::DeviceInfo& device);
    // A frame whose read-back was not what the scene and the injected
    // faults make: `read_backs` names which showed it ("sync", "async",
    // "tool"); a wrong draw shows in all of them, a wrong read-back in one.
    void gpu_error(std::uint64_t frame, double seconds, std::uint64_t pixels, PixelPosition first,
                   const std::vector<const char*>& read_backs);
    // A frame with injected faults: how many, how many the stride visits,
    // and the first of those.
    void injected(std::uint64_t frame, double seconds, std::uint32_t pixels, std::int32_t visible,
                  PixelPosition first);
    void scanner_fault(std::uint64_t frame, double seconds, const char* path, const std::string& message);
    // Every interval: the totals so far and the frame rate of the interval.
    void status(double seconds, const Totals& totals, double interval_frames_per_second,
                const std::vector<SensorReading>& sensors);
    void end(double seconds, const DeviceOutcome& outcome, int exit_status);

    bool failed() const { return stream_.failed(); }
    const std::string& error() const { return stream_.error(); }
    bool close() { return stream_.close(); }

private:
    TextStream stream_;
};

}  // namespace artifact_scan
