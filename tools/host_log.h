#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "kiv/log_mgr.h"

namespace artifact_scan {

// The tool's end of the host log. Every record goes to the --log file when
// one is given (and nowhere else, so the terminal keeps only the progress
// and the summary); the scanner's artifact lines are counted either way, so
// the run can check them against what the worker should have found.
class HostLog final : public kiv::LogSink {
public:
    // Installs a new HostLog as the host's sink; `path` empty keeps no file.
    // Null, with a reason in `error`, when the file cannot be opened.
    static std::shared_ptr<HostLog> install(const std::string& path, std::string& error);
    // Restores the host's default sink and closes the file.
    static void uninstall();

    void write(const kiv::LogRecord& record) override;
    int artifact_lines() const { return artifact_lines_.load(); }

private:
    std::unique_ptr<kiv::FileLogSink> file_;
    // Written under the host log's lock by whichever thread logs; read by the
    // host thread after the worker has ended.
    std::atomic<int> artifact_lines_{0};
};

// One line from the tool itself, at the given level.
void log_line(kiv::LogLevel level, const std::string& message);

}  // namespace artifact_scan
