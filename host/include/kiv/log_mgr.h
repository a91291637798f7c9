// SPDX-License-Identifier: MIT
// The log a host and its plug-ins share: records and their text form, per-thread context
// names, the sinks a host can send it to, and the one manager everything writes through.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/kiv_export.h"
#include "kiv/printf_format.h"

namespace kiv {

enum class LogLevel { info, warning, error, debug };

KIV_API const char* log_level_name(LogLevel level);

// One line of the host log: its level, who wrote it (empty for the host
// itself), the formatted text without a trailing newline, and the log
// context of the thread that wrote it (see set_thread_log_context).
struct LogRecord {
    LogLevel level = LogLevel::info;
    std::string source;
    std::string message;
    std::string context;
};

// The record as one line of text, "[level] (context) source: message" (no
// context part when it has none, no source part for the host's own
// records), without a line end: the form every text sink writes.
KIV_API std::string log_line_text(const LogRecord& record);

// A host that runs several parts at once (a stress run drawing on several
// devices, each on its own thread) names the part each thread works for, so
// that their records can be told apart: every record written on the thread
// carries the name as its context. A thread started through
// platform::ThreadHandle begins with the context of the thread that started
// it, so a module's worker writes under the name of the host thread that
// handed it work. Empty, the default, means none. The names are kept for the
// life of the process; a host uses a few, not one per frame.
KIV_API void set_thread_log_context(const std::string& context);
KIV_API const std::string& thread_log_context();

// Where the log goes. A sink receives whole records, one call each, and never
// from two threads at once (the manager serialises the calls).
class KIV_API LogSink {
public:
    virtual ~LogSink();
    virtual void write(const LogRecord& record) = 0;
};

// Text lines "[level] source: message" on a stdio stream, flushed per line.
class KIV_API StreamLogSink final : public LogSink {
public:
    explicit StreamLogSink(std::FILE* destination);
    void write(const LogRecord& record) override;

private:
    std::FILE* stream;
};

// Text lines into a file the sink opens, truncating it.
class KIV_API FileLogSink final : public LogSink {
public:
    // Returns null and fills `error` when the file cannot be opened.
    static std::unique_ptr<FileLogSink> open(const std::string& path, std::string& error);
    ~FileLogSink() override;
    void write(const LogRecord& record) override;

private:
    explicit FileLogSink(std::FILE* opened);
    std::FILE* file;
};

// Keeps every record in memory; tests and tools read them back.
class KIV_API MemoryLogSink final : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;
    std::vector<std::string> messages() const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<LogRecord> kept_records;
};

// The host log: one per process, shared by the host and every module it
// loads, safe to call from any thread. Writes to stderr until the host
// chooses another sink.
class KIV_API LogMgr {
public:
    static LogMgr& get();

    void tracef(const char* format, ...) KIV_PRINTF_FORMAT(2, 3);
    void write(LogLevel level, const std::string& source, const std::string& message);

    // Replaces the sink and returns the previous one; null restores stderr.
    std::shared_ptr<LogSink> set_sink(std::shared_ptr<LogSink> replacement);

    LogMgr(const LogMgr&) = delete;
    LogMgr& operator=(const LogMgr&) = delete;

private:
    LogMgr();
    std::mutex mutex;
    std::shared_ptr<LogSink> sink;
};

// printf-style formatting into a std::string; used by every tracef.
KIV_API std::string vformat(const char* format, std::va_list args);

}  // namespace kiv
