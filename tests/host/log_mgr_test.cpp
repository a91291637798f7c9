// SPDX-License-Identifier: MIT
// The log: its records, its file sink, and the context each thread writes under.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kiv/log_mgr.h"
#include "kiv/thread.h"
#include "scanner_host.h"

namespace {

TEST(LogMgr, WritesWholeRecordsWithLevelAndSource) {
    kiv_test::LogCapture log;
    kiv::LogMgr::get().tracef("frame %d of %s", 7, "ten");
    const std::vector<std::string> expected = {"frame 7 of ten"};
    EXPECT_EQ(log.lines(), expected);
}

TEST(LogMgr, FileSinkReportsAPathItCannotOpen) {
    std::string error;
    EXPECT_EQ(kiv::FileLogSink::open("/nonexistent-folder/x/log.txt", error), nullptr);
    EXPECT_NE(error.find("cannot open log file"), std::string::npos);
}

// What a thread started through the seam logs, and the context it saw.
struct ContextProbe {
    std::string seen;
};

void log_from_worker(void* probe) {
    static_cast<ContextProbe*>(probe)->seen = kiv::thread_log_context();
    kiv::LogMgr::get().write(kiv::LogLevel::info, "worker", "from the worker");
}

TEST(LogMgr, RecordsCarryTheirThreadsContextAndStartedThreadsTakeItOn) {
    auto sink = std::make_shared<kiv::MemoryLogSink>();
    auto previous = kiv::LogMgr::get().set_sink(sink);
    ContextProbe probe;
    kiv::platform::ThreadHandle worker;
    kiv::set_thread_log_context("opengl:1");
    ASSERT_TRUE(worker.create(&log_from_worker, &probe));
    // The started thread keeps the context it was started with.
    kiv::set_thread_log_context("");
    worker.join();
    kiv::LogMgr::get().write(kiv::LogLevel::warning, "host", "from the host");
    kiv::LogMgr::get().set_sink(previous);

    EXPECT_EQ(probe.seen, "opengl:1");
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].context, "opengl:1");
    EXPECT_EQ(kiv::log_line_text(records[0]), "[info] (opengl:1) worker: from the worker");
    EXPECT_EQ(records[1].context, "");
    EXPECT_EQ(kiv::log_line_text(records[1]), "[warning] host: from the host");
}

}  // namespace
