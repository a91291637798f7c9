// SPDX-License-Identifier: MIT
// The tool's end of the host log: the --log stream and the count of the
// scanner's artifact lines.

#include "outputs/run_log.h"

#include "common/safe_text.h"

namespace artifact_scan {

namespace {
constexpr const char* artifact_line_start = "*** Artifact found at position:";
}

std::shared_ptr<RunLog> RunLog::install(std::optional<TextStream> stream, Forward forward) {
    auto log = std::make_shared<RunLog>(std::move(stream), std::move(forward));
    kiv::LogMgr::get().set_sink(log);
    return log;
}

void RunLog::uninstall() { kiv::LogMgr::get().set_sink(nullptr); }

void RunLog::write(const kiv::LogRecord& record) {
    const std::lock_guard lock(mutex_);
    if (record.message.rfind(artifact_line_start, 0) == 0) ++artifact_lines_[record.context];
    if (forward_) {
        forward_(kiv::log_line_text(record));
        return;
    }
    if (!stream_) return;
    // One record, one line: a line break in a device or host name must not
    // forge another record.
    stream_->write_line(printable_line(kiv::log_line_text(record)));
    if (stream_->failed()) write_failed_.store(true);
}

void RunLog::write_forwarded(const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (!stream_) return;
    stream_->write_line(line);
    if (stream_->failed()) write_failed_.store(true);
}

int RunLog::artifact_lines(const std::string& context) const {
    const std::lock_guard lock(mutex_);
    const auto found = artifact_lines_.find(context);
    return found == artifact_lines_.end() ? 0 : found->second;
}

std::string RunLog::write_error() const {
    const std::lock_guard lock(mutex_);
    return stream_ ? stream_->error() : std::string();
}

bool RunLog::close() {
    const std::lock_guard lock(mutex_);
    if (stream_ && !stream_->close()) write_failed_.store(true);
    return !write_failed_.load();
}

void log_line(kiv::LogLevel level, const std::string& message) {
    kiv::LogMgr::get().write(level, "artifact-scan", message);
}

}  // namespace artifact_scan
