/*
 * Sits between the host log and an optional file: install() makes it the sink, then write() counts
 * artifact lines and passes records on to the file.
 */
#include "host_log.h"

namespace artifact_scan {

namespace {
constexpr const char* artifact_line_start = "*** Artifact found at position:";
}

std::shared_ptr<HostLog> HostLog::install(const std::string& path, std::string& error) {
    auto log = std::make_shared<HostLog>();
    if (!path.empty()) {
        log->file_ = kiv::FileLogSink::open(path, error);
        if (!log->file_) return nullptr;
    }
    // Reached only once the file is open, so a failed open leaves the earlier sink in place.
    kiv::LogMgr::get().set_sink(log);
    return log;
}

void HostLog::uninstall() { kiv::LogMgr::get().set_sink(nullptr); }

void HostLog::write(const kiv::LogRecord& record) {
    if (record.message.rfind(artifact_line_start, 0) == 0) artifact_lines_.fetch_add(1);
    if (file_) file_->write(record);
}

void log_line(kiv::LogLevel level, const std::string& message) {
    kiv::LogMgr::get().write(level, "artifact-scan", message);
}

}  // namespace artifact_scan
