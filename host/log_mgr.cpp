#include "kiv/log_mgr.h"

#include <cstdarg>

namespace kiv {

const char* log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::info: return "info";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
        case LogLevel::debug: return "debug";
    }
    return "info";
}

std::string vformat(const char* format, std::va_list args) {
    if (format == nullptr) return {};
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string log_line_text(const LogRecord& record) {
    std::string line = std::string("[") + log_level_name(record.level) + "] ";
    if (!record.source.empty()) line += record.source + ": ";
    return line + record.message;
}

namespace {

void write_line(std::FILE* stream, const LogRecord& record) {
    std::fprintf(stream, "%s\n", log_line_text(record).c_str());
    std::fflush(stream);
}

}  // namespace

LogSink::~LogSink() = default;

StreamLogSink::StreamLogSink(std::FILE* stream) : stream_(stream) {}

void StreamLogSink::write(const LogRecord& record) { write_line(stream_, record); }

std::unique_ptr<FileLogSink> FileLogSink::open(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = "cannot open log file '" + path + "' for writing";
        return nullptr;
    }
    return std::unique_ptr<FileLogSink>(new FileLogSink(file));
}

FileLogSink::FileLogSink(std::FILE* file) : file_(file) {}

FileLogSink::~FileLogSink() { std::fclose(file_); }

void FileLogSink::write(const LogRecord& record) { write_line(file_, record); }

void MemoryLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> MemoryLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> MemoryLogSink::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(records_.size());
    for (const auto& record : records_) lines.push_back(record.message);
    return lines;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

LogMgr::LogMgr() : sink_(std::make_shared<StreamLogSink>(stderr)) {}

LogMgr& LogMgr::get() {
    static LogMgr instance;
    return instance;
}

void LogMgr::tracef(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string message = vformat(format, args);
    va_end(args);
    write(LogLevel::info, {}, message);
}

void LogMgr::write(LogLevel level, const std::string& source, const std::string& message) {
    const LogRecord record{level, source, message};
    std::lock_guard lock(mutex_);
    sink_->write(record);
}

std::shared_ptr<LogSink> LogMgr::set_sink(std::shared_ptr<LogSink> sink) {
    if (!sink) sink = std::make_shared<StreamLogSink>(stderr);
    std::lock_guard lock(mutex_);
    sink_.swap(sink);
    return sink;
}

}  // namespace kiv
