// Stopping a long stress run the ways operators and job schedulers do:
// SIGINT (Ctrl-C) and SIGTERM end it after the current frame with every
// output written, and the exit status is the verdict on what was scanned.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// Starts the tool on a day-long run, sends it a signal and checks that all outputs agree on how
// far it got. The event file is polled for a status record first, so that the signal arrives while
// the run is under way. After the exit, the frame count in the JSON report is the yardstick for
// stdout, the event file, the page and the host log. The text searched for has no spaces, so it
// matches compactly written JSON only.
bool has_status_record(const std::string& events_path) {
    return read_text(events_path).find("\"event\":\"status\"") != std::string::npos;
}

TEST(StressSignals, EndTheRunAfterTheCurrentFrameWithEverythingWritten) {
    const struct {
        const char* name;
        int signal_number;
    } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    // `name` also goes into the folder and is the text expected in the outputs, so it must be the
    // signal's exact name.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder(std::string("signal_") + test.name);
        RunningTool tool = start_tool({"stress", "--size", "64x32", "--duration", "1d", "--fault-rate", "0.2",
                                       "--interval", "0.1", "--quiet", "--json", folder + "report.json", "--events",
                                       folder + "events.jsonl", "--heatmap", folder + "heat.png", "--log",
                                       folder + "host.log", "--html", folder + "page.html"});
        // Running for certain once it has written its first status record.
        ASSERT_TRUE(wait_until([&] { return has_status_record(folder + "events.jsonl"); }));
        // Sent too early, the signal could find no handler in place, and the default action of
        // both signals ends the process without a report.
        tool.send(test.signal_number);
        const ToolRun run = tool.wait();
        // Zero despite a fault rate of 0.2: neither injected faults nor the early stop count
        // against the run.
        EXPECT_EQ(run.status, 0) << run.out << run.err;

        const json report = json::parse(read_text(folder + "report.json"));
        const json& device = report["devices"][0];
        const std::uint64_t frames = device["run"]["frames_scanned"];
        EXPECT_GT(frames, 0u);
        EXPECT_EQ(device["run"]["ended"], "interrupted");
        EXPECT_EQ(device["run"]["signal"], test.name);
        EXPECT_EQ(report["verdict"]["exit_status"], 0);
        EXPECT_FALSE(device["intervals"].empty());
        EXPECT_NE(run.out.find("interrupted after " + std::to_string(frames) + " frames (signal " + test.name + ")"),
                  std::string::npos)
            << run.out;
        // The end record must be the very last line.
        const json end = json::parse(lines_of(read_text(folder + "events.jsonl")).back());
        EXPECT_EQ(end["event"], "end");
        EXPECT_EQ(end["frames"], frames);
        EXPECT_EQ(end["signal"], test.name);
        EXPECT_FALSE(read_text(folder + "heat.png").empty());
        const std::string page = read_text(folder + "page.html");
        EXPECT_NE(page.find("</html>"), std::string::npos) << "the page is written whole";
        EXPECT_NE(page.find(std::to_string(frames) + " in "), std::string::npos) << "and tells how far the run got";
        EXPECT_NE(read_text(folder + "host.log").find("finished: " + std::to_string(frames) + " frames, interrupted"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace tool_test
