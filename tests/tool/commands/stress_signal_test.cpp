// SPDX-License-Identifier: MIT
// Stopping a long stress run the ways operators and job schedulers do:
// SIGINT (Ctrl-C), SIGTERM and SIGHUP (a dropped ssh session) end it after
// the current frame with every output written, and the exit status says the
// run is incomplete (4) unless what was scanned already shows a failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "schema_check.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// Ends runs planned for an hour or a day from outside and checks what they leave behind. The
// signal tests start the tool in the background, poll one of its files until it is surely
// scanning, send the signal, wait for the exit and only then read the outputs. That order matters,
// since a signal sent too early would meet a tool that has scanned nothing, and files read too
// early would not be final. The last test closes the reading end of a pipe instead, through a bash
// script. This helper searches the raw text rather than parsing it, so a line that is still being
// written does no harm.
bool has_status_record(const std::string& events_path) {
    return read_text(events_path).find("\"event\":\"status\"") != std::string::npos;
}

TEST(StressSignals, EndTheRunAfterTheCurrentFrameWithEverythingWritten) {
    const struct {
        const char* name;
        int signal_number;
    } cases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder(std::string("signal_") + test.name);
        RunningTool tool = start_tool({"stress", "--size", "64x32", "--duration", "1d", "--fault-rate", "0.2",
                                       "--interval", "0.1", "--quiet", "--json", folder + "report.json", "--events",
                                       folder + "events.jsonl", "--heatmap", folder + "heat.png", "--log",
                                       folder + "host.log", "--html", folder + "page.html"});
        // Running for certain once it has written its first status record.
        ASSERT_TRUE(wait_until([&] { return has_status_record(folder + "events.jsonl"); }));
        tool.send(test.signal_number);
        const ToolRun run = tool.wait();
        EXPECT_EQ(run.status, 4) << run.out << run.err;
        EXPECT_NE(run.err.find(std::string(test.name) + ": stopping after the current frame; again to quit now"),
                  std::string::npos)
            << run.err;

        const json report = json::parse(read_text(folder + "report.json"));
        const json& device = report["devices"][0];
        const std::uint64_t frames = device["run"]["frames_scanned"];
        EXPECT_GT(frames, 0u);
        EXPECT_EQ(device["run"]["ended"], "interrupted");
        EXPECT_EQ(device["run"]["signal"], test.name);
        EXPECT_EQ(report["verdict"]["exit_status"], 4);
        EXPECT_NE(report["verdict"]["result"].get<std::string>().find("incomplete: interrupted after "),
                  std::string::npos);
        EXPECT_EQ(report["devices"][0]["run"]["planned_seconds"], 86400);
        EXPECT_FALSE(device["intervals"].empty());
        EXPECT_NE(run.out.find("interrupted after " + std::to_string(frames) + " frames (signal " + test.name + ")"),
                  std::string::npos)
            << run.out;
        const json end = json::parse(lines_of(read_text(folder + "events.jsonl")).back());
        EXPECT_EQ(end["event"], "end");
        EXPECT_EQ(end["frames"], frames);
        EXPECT_EQ(end["signal"], test.name);
        EXPECT_FALSE(read_text(folder + "heat.png").empty());
        const std::string page = read_text(folder + "page.html");
        EXPECT_NE(page.find("</html>"), std::string::npos) << "the page is written whole";
        EXPECT_NE(page.find(std::to_string(frames) + " in "), std::string::npos) << "and tells how far the run got";
        EXPECT_NE(page.find("class=\"banner verdict-incomplete\" id=\"verdict\"><h1>Interrupted after "),
                  std::string::npos)
            << "the banner says the run was cut short";
        EXPECT_NE(read_text(folder + "host.log").find("finished: " + std::to_string(frames) + " frames, interrupted"),
                  std::string::npos);
    }
}

// The same with every device at once: a signal stops them all, each says
// how far it got, and the metrics file, rewritten as the run goes, ends with
// each device's last state.
TEST(StressSignals, StopEveryDeviceAndLeaveTheMetricsOfEach) {
    const std::string folder = scratch_folder("signal_all_devices");
    const std::string metrics = folder + "metrics.prom";
    RunningTool tool = start_tool({"stress", "--device", "all", "--size", "48x24", "--duration", "1d", "--interval",
                                   "0.1", "--quiet", "--json", folder + "report.json", "--prometheus", metrics});
    // Rewritten as the run goes: wait until every device is running and has
    // frames counted.
    const auto every_device_scanning = [&] {
        std::size_t devices = 0;
        for (const std::string& line : lines_of(read_text(metrics))) {
            if (line.rfind("artifact_scan_frames_scanned_total{", 0) != 0) continue;
            if (line.substr(line.rfind(' ') + 1) == "0") return false;
            ++devices;
        }
        const std::string text = read_text(metrics);
        return devices > 0 && text.find("state=\"starting\"} 1") == std::string::npos &&
               text.find("state=\"running\"} 1") != std::string::npos;
    };
    ASSERT_TRUE(wait_until(every_device_scanning)) << read_text(metrics);
    expect_promtool_accepts(metrics);
    tool.send(SIGTERM);
    const ToolRun run = tool.wait();

    const json report = json::parse(read_text(folder + "report.json"));
    ASSERT_GE(report["devices"].size(), 1u);
    // Cut short, or where "all" found no GPU (CPU rasterisers only), that first.
    bool gpu_here = false;
    for (const json& device : report["devices"]) gpu_here = gpu_here || !device["device"]["cpu_rasteriser"].get<bool>();
    EXPECT_EQ(run.status, gpu_here ? 4 : 2) << run.out << run.err;
    const std::string text = read_text(metrics);
    for (const json& device : report["devices"]) {
        SCOPED_TRACE(device["id"].dump());
        EXPECT_EQ(device["run"]["ended"], "interrupted");
        EXPECT_EQ(device["run"]["signal"], "SIGTERM");
        EXPECT_GT(device["run"]["frames_scanned"], 0u);
        EXPECT_NE(text.find(",device=\"" + device["id"].get<std::string>() + "\",state=\"interrupted\"} 1"),
                  std::string::npos)
            << text;
    }
    expect_promtool_accepts(metrics);
}

// A second signal does not wait for a device that does not finish its
// frame: the supervisor writes what it holds and ends at once.
TEST(StressSignals, ASecondSignalQuitsAtOnceWithEverythingWritten) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "needs the fault shim";
#else
    const std::string folder = scratch_folder("signal_twice");
    // Both variables have to be in place before start_tool, because the loader reads LD_PRELOAD as
    // the new process starts. They stay set until the end of the test.
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
    const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", "sw-hang-readback:400");
    // The hang timeout is as long as the run itself, so the tool does not end the stuck device by
    // itself before the signals come.
    RunningTool tool = start_tool({"stress", "--size", "64x32", "--duration", "1h", "--hang-timeout", "1h",
                                   "--interval", "0.1", "--quiet", "--json", folder + "report.json", "--events",
                                   folder + "events.jsonl", "--html", folder + "page.html", "--heatmap",
                                   folder + "heat.png"});
    ASSERT_TRUE(wait_until([&] { return has_status_record(folder + "events.jsonl"); }));
    // Frame 200 or so never reads back.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Taken before the first signal, so the limit below covers the pause between the two signals
    // as well. The steady clock is not moved by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    tool.send(SIGTERM);
    // Gives the tool time to take the first signal. Two pending signals of the same kind can merge
    // into one, and the tool would then see a single request to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tool.send(SIGTERM);
    const ToolRun run = tool.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << "not the stop's grace";
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_NE(run.err.find("again to quit now"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("quitting now"), std::string::npos) << run.err;
    expect_valid_outputs({folder + "report.json", folder + "events.jsonl"});
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["devices"][0]["run"]["ended"], "interrupted");
    // The frames finished before the hang still count, although the device never came back to
    // report an end.
    EXPECT_GT(report["devices"][0]["run"]["frames_scanned"], 0u);
    EXPECT_NE(read_text(folder + "page.html").find("</html>"), std::string::npos);
    EXPECT_FALSE(read_text(folder + "heat.png").empty());
#endif
}

// A reader of --events - that goes away fails that output, not the run:
// the others are written and the status says an output failed.
TEST(StressSignals, AClosedEventsPipeIsThatOutputsWriteError) {
    const std::string folder = scratch_folder("events_pipe_closed");
    // Once head has its one line it exits, and the tool's next write to the pipe fails.
    // PIPESTATUS[0] passes on the tool's status; the pipeline's own would be that of head. The
    // paths stand in single quotes, so the folder's name must not contain one.
    const std::string command = std::string("'") + ARTIFACT_SCAN_EXECUTABLE +
                                "' stress --size 64x32 --duration 1d --fault-rate 0.5 --quiet --events - --json '" +
                                folder + "report.json' --html '" + folder + "page.html' 2>'" + folder +
                                "err.txt' | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}";
    {
        // The inner block closes the stream and so flushes the script to disk before bash reads
        // it.
        std::ofstream script(folder + "run.sh");
        script << command << "\n";
    }
    // std::system runs its command through sh, which need not know PIPESTATUS, so bash is called
    // by name on a script file. That also spares a second layer of quoting.
    const int status = std::system(("/bin/bash '" + folder + "run.sh'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A tool killed by SIGPIPE would show here as 128 + 13 = 141. The 2 means that it outlived the
    // closed pipe and ended by itself, which is what lets the report and the page be written.
    EXPECT_EQ(WEXITSTATUS(status), 2) << read_text(folder + "err.txt");
    EXPECT_NE(read_text(folder + "err.txt").find("cannot write"), std::string::npos) << read_text(folder + "err.txt");
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["devices"][0]["run"]["ended"], "write failed");
    EXPECT_EQ(report["verdict"]["exit_status"], 2);
    EXPECT_NE(read_text(folder + "page.html").find("</html>"), std::string::npos);
}

}  // namespace
}  // namespace tool_test
