// SPDX-License-Identifier: MIT
// The host log as a stress run takes it: records sent to --log (or from a device's process to
// the supervisor), and the scanner's artifact lines counted per device.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/output_file.h"
#include "kiv/log_mgr.h"

namespace artifact_scan {

// The tool's end of the host log. Every record goes to the --log stream when
// one is given (and nowhere else, so the terminal keeps only the progress
// and the summary); the scanner's artifact lines are counted either way, by
// the log context they were written under (each device's thread has its
// own, and so have the workers it starts), so each device's run can check
// them against what its worker should have found.
class RunLog final : public kiv::LogSink {
public:
    // Where a device's process sends each line instead: to the supervisor,
    // which writes it to the stream.
    using Forward = std::function<void(const std::string& line)>;

    // Installs a new RunLog as the host's sink, writing to `stream` when
    // given, or handing each line to `forward` when that is given.
    static std::shared_ptr<RunLog> install(std::optional<TextStream> stream, Forward forward = {});
    // Restores the host's default sink and closes the stream.
    static void uninstall();

    explicit RunLog(std::optional<TextStream> stream, Forward forward = {})
        : stream_(std::move(stream)), forward_(std::move(forward)) {}
    void write(const kiv::LogRecord& record) override;
    // A line a device's process wrote, as it wrote it.
    void write_forwarded(const std::string& line);
    // The artifact lines written under `context`.
    int artifact_lines(const std::string& context) const;
    bool write_failed() const { return write_failed_.load(); }
    // What failed, once write_failed() says so.
    std::string write_error() const;
    // Closes the stream (later records are only counted); false when that
    // or an earlier write failed.
    bool close();

private:
    // The host log calls write() under its own lock; this one guards the
    // stream and the counts against the readers on other threads.
    mutable std::mutex mutex_;
    std::optional<TextStream> stream_;
    Forward forward_;
    std::map<std::string, int, std::less<>> artifact_lines_;
    // Written by whichever thread logs; read by every device's thread.
    std::atomic<bool> write_failed_{false};
};

// One line from the tool itself, at the given level.
void log_line(kiv::LogLevel level, const std::string& message);

}  // namespace artifact_scan
