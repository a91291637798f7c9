// SPDX-License-Identifier: MIT
// The host log's machinery: records formatted, then written to the sink under one lock, and
// each thread's context kept as a pointer into a set of names that never shrinks.
#include "kiv/log_mgr.h"

#include "platform/log_context.h"

#include <cstdarg>
#include <set>

namespace kiv {

// Turns log messages into records and hands them to one replaceable sink, which prints them or
// keeps them in memory. LogMgr::write builds a record from its arguments and the calling thread's
// context, then calls the sink with the manager's lock held. The stream and file sinks share
// write_line and take no lock of their own, while the memory sink locks itself because its records
// can be read while others are written. A thread's context is a pointer to an interned name, so
// another thread can adopt it directly.
const char* log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::info: return "info";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
        case LogLevel::debug: return "debug";
    }
    return "info";
}

// Formats in two passes, one to measure and one to write. Each pass consumes its argument list, so
// the first works on a copy. For "%d" with 42 the length is 2, the buffer has 3 bytes to fit the
// terminator, and the final resize drops that byte.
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
    if (!record.context.empty()) line += "(" + record.context + ") ";
    if (!record.source.empty()) line += record.source + ": ";
    return line + record.message;
}

namespace {

// Each thread points at one name of this set, which never shrinks: a
// thread-local pointer needs no destructor when its thread ends (a Windows
// thread ends through ExitThread), and a record copies the name only when
// it is written.
const std::string* intern_context(const std::string& context) {
    static std::mutex mutex;
    static auto* const names = new std::set<std::string>;
    // Set nodes do not move when others are inserted, so the returned address stays valid after
    // the lock is released. A repeated name yields the element already there.
    const std::lock_guard lock(mutex);
    return &*names->insert(context).first;
}

// Null for none. Constant-initialised, so no thread pays for it at start.
thread_local const std::string* current_context = nullptr;

const std::string& no_context() {
    static const auto* const empty = new std::string;
    return *empty;
}

void write_line(std::FILE* stream, const LogRecord& record) {
    // The text goes in as an argument, not as the format, so a percent sign in a message is
    // printed as it is.
    std::fprintf(stream, "%s\n", log_line_text(record).c_str());
    std::fflush(stream);
}

}  // namespace

LogSink::~LogSink() = default;

StreamLogSink::StreamLogSink(std::FILE* destination) : stream(destination) {}

void StreamLogSink::write(const LogRecord& record) { write_line(stream, record); }

std::unique_ptr<FileLogSink> FileLogSink::open(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = "cannot open log file '" + path + "' for writing";
        return nullptr;
    }
    return std::unique_ptr<FileLogSink>(new FileLogSink(file));
}

FileLogSink::FileLogSink(std::FILE* opened) : file(opened) {}

FileLogSink::~FileLogSink() { std::fclose(file); }

void FileLogSink::write(const LogRecord& record) { write_line(file, record); }

void MemoryLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex);
    kept_records.push_back(record);
}

std::vector<LogRecord> MemoryLogSink::records() const {
    std::lock_guard lock(mutex);
    return kept_records;
}

std::vector<std::string> MemoryLogSink::messages() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> lines;
    lines.reserve(kept_records.size());
    for (const auto& record : kept_records) lines.push_back(record.message);
    return lines;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex);
    kept_records.clear();
}

void set_thread_log_context(const std::string& context) {
    current_context = context.empty() ? nullptr : intern_context(context);
}

const std::string& thread_log_context() { return current_context != nullptr ? *current_context : no_context(); }

namespace detail {

const std::string* current_log_context() { return current_context; }

void adopt_log_context(const std::string* interned) { current_context = interned; }

}  // namespace detail

LogMgr::LogMgr() : sink(std::make_shared<StreamLogSink>(stderr)) {}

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
    const LogRecord record{level, source, message, thread_log_context()};
    std::lock_guard lock(mutex);
    sink->write(record);
}

// A null replacement becomes a stderr sink, because write uses the sink without a check. After the
// swap, `replacement` holds the previous sink, which the caller receives and may put back later.
std::shared_ptr<LogSink> LogMgr::set_sink(std::shared_ptr<LogSink> replacement) {
    if (!replacement) replacement = std::make_shared<StreamLogSink>(stderr);
    std::lock_guard lock(mutex);
    sink.swap(replacement);
    return replacement;
}

}  // namespace kiv
