// SPDX-License-Identifier: MIT
// What the GPU does besides wrong pixels: a device that hangs, crashes or is
// lost, through the real tool with every output on, drivers made to fail by
// a preloaded library (support/fault_shim.cpp). Each device gets a verdict
// that names what happened and where, the other devices keep theirs, every
// output is written and valid, and the run ends on time.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "schema_check.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// Both values go to the tool as arguments and into the limit on wall time below, so changing one
// moves the two together.
constexpr double duration_seconds = 2;
constexpr double hang_timeout_seconds = 2;

// Rows of the table fill these fields by position, so a new field belongs at the end with a
// default. A row that sets gpu has to spell out where as well, because where comes first.
struct FailureCase {
    const char* name;
    const char* device;  // the --device; "all" for every device at once
    // Handed to the library unchanged through the environment; the test itself never reads it.
    const char* fault;   // KIV_FAULT_SHIM
    // Compared whole with the ids in the report, so it has to be spelled as the tool spells it:
    // "opengl" when that device is asked for by name, "opengl:0" when every device runs.
    const char* failed;  // the id of the device that fails
    const char* kind;    // "hung", "crashed", "lost"
    const char* detail;  // part of what its verdict says (a device that hangs at teardown may be caught by
                         // either clock: no frame, or past the planned time)
    enum class Where { in_a_frame, starting, teardown } where = Where::in_a_frame;
    // Null means this field asks for no GPU. The "all" rows leave it null because the test checks
    // both GPU renderers for them.
    const char* gpu = nullptr;  // the GPU renderer the case needs
};

// gtest finds this by argument-dependent lookup and prints the case's name in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const FailureCase& test, std::ostream* out) { *out << test.name; }

class DeviceFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DeviceFailure, IsNamedWithItsFrameAndEveryOutputIsWrittenOnTime) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "the fault shim is not built here (sanitizer builds, no GL or Vulkan)";
#else
    const FailureCase& test = GetParam();
    if (test.gpu != nullptr) skip_without_gpu(test.gpu);
    if (std::string(test.device) == "all") {
        skip_without_gpu("opengl");
        if (!testing::Test::IsSkipped()) skip_without_gpu("vulkan");
    }
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    const std::string folder = scratch_folder(std::string("device_failure_") + test.name);
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
    const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", test.fault);
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = run_tool(
        {"stress", "--device", test.device, "--size", "64x32", "--duration", std::to_string(duration_seconds),
         "--hang-timeout", std::to_string(hang_timeout_seconds), "--mode", "sync", "--fault-rate", "0.2",
         "--interval", "0.5", "--json", folder + "report.json", "--events", folder + "events.jsonl", "--log",
         folder + "host.log", "--heatmap", folder + "heat.png", "--html", folder + "page.html", "--prometheus",
         folder + "metrics.prom", "--save-frames", folder + "frames", "--save-injected"});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_LT(wall, duration_seconds + hang_timeout_seconds + 20);

    expect_valid_outputs({folder + "report.json", folder + "events.jsonl"});
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["verdict"]["exit_status"], 1);
    const json* failed = nullptr;
    for (const json& device : report["devices"])
        if (failed == nullptr && device["id"] == test.failed) failed = &device;
    ASSERT_NE(failed, nullptr) << report.dump(1);
    const json& ran = (*failed)["run"];
    EXPECT_EQ(ran["ended"], test.kind) << ran.dump();
    const json& failure = ran["failure"];
    ASSERT_TRUE(failure.is_object()) << ran.dump();
    EXPECT_EQ(failure["kind"], test.kind);
    const std::uint64_t frames = ran["frames_scanned"];
    switch (test.where) {
        case FailureCase::Where::in_a_frame:
            EXPECT_GT(frames, 0u) << "what was judged before the failure is kept";
            EXPECT_EQ(failure["frame"], frames + 1) << "the frame it was in";
            break;
        case FailureCase::Where::starting:
            EXPECT_TRUE(failure["starting"].get<bool>());
            EXPECT_EQ(frames, 0u);
            break;
        case FailureCase::Where::teardown:
            EXPECT_TRUE(failure["teardown"].get<bool>());
            EXPECT_GT(frames, 0u);
            EXPECT_EQ(failure["frame"], frames);
            EXPECT_GT((*failed)["injected"]["frames"].get<std::uint64_t>(), 0u) << "the judged frames are kept";
            break;
    }
    EXPECT_NE(failure["detail"].get<std::string>().find(test.detail), std::string::npos) << failure.dump();
    const std::string verdict = (*failed)["verdict"]["result"];
    EXPECT_EQ((*failed)["verdict"]["exit_status"], 1);
    EXPECT_NE(verdict.find(std::string(test.kind) == "lost" ? "device lost" : test.kind), std::string::npos) << verdict;
    for (const json& other : report["devices"]) {
        if (other["id"] == test.failed) continue;
        SCOPED_TRACE(other["id"].get<std::string>());
        EXPECT_EQ(other["run"]["ended"], "completed");
        EXPECT_EQ(other["verdict"]["exit_status"], 0) << other["verdict"].dump();
        EXPECT_GT(other["run"]["frames_scanned"].get<std::uint64_t>(), 0u);
    }

    // The summary's result line, the events, the metrics, the log, the page
    // and the heat map all say it.
    EXPECT_NE(run.out.find("result: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string(test.kind) == "lost" ? "lost" : test.kind), std::string::npos) << run.out;
    bool failure_event = false;
    bool end_event = false;
    for (const std::string& line : lines_of(read_text(folder + "events.jsonl"))) {
        const json event = json::parse(line);
        if (event["device_id"] != test.failed) continue;
        failure_event = failure_event || event["event"] == test.kind;
        if (event["event"] == "end") {
            end_event = true;
            EXPECT_EQ(event["ended"], test.kind);
            EXPECT_EQ(event["exit_status"], 1);
        }
    }
    EXPECT_TRUE(failure_event);
    EXPECT_TRUE(end_event);
    const std::string metrics = read_text(folder + "metrics.prom");
    EXPECT_NE(metrics.find(std::string("device=\"") + test.failed + "\",state=\"" + test.kind + "\"} 1"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find(std::string("artifact_scan_verdict_status{host=")), std::string::npos);
    expect_promtool_accepts(folder + "metrics.prom");
    EXPECT_NE(read_text(folder + "host.log").find("finished: "), std::string::npos);
    const std::string page = read_text(folder + "page.html");
    EXPECT_NE(page.find("</html>"), std::string::npos);
    EXPECT_NE(page.find(std::string(test.kind) == "lost" ? "device lost" : test.kind), std::string::npos);
    if (test.where != FailureCase::Where::starting) {
        std::string id = test.failed;
        for (char& c : id) c = c == ':' ? '-' : c;
        const std::string heat = std::string(test.device) == "all" ? folder + "heat-" + id + ".png" : folder + "heat.png";
        EXPECT_FALSE(read_text(heat).empty()) << heat;
    }
#endif
}

// A slow device is not a hung one: frames of 0.7 s and a stall of 1.5 s
// under a hang timeout of 2 s give a clean verdict.
TEST(SlowDevice, IsNotHung) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "the fault shim is not built here";
#else
    const std::string folder = scratch_folder("slow_device");
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
    const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", "sw-slow:20");
    // The run is limited by frames and not by time, so slowness cannot shorten it and exactly 24
    // frames can be expected.
    const ToolRun run = run_tool({"stress", "--size", "64x32", "--frames", "24", "--mode", "sync", "--hang-timeout",
                                  "2", "--quiet", "--json", folder + "report.json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["devices"][0]["run"]["ended"], "completed");
    EXPECT_EQ(report["devices"][0]["run"]["frames_scanned"], 24);
#endif
}

// No device to test where the GPUs were asked for is a verdict too, with a
// report and metrics an alert can see.
TEST(NoDevice, IsNotTestedWithAReportAndMetrics) {
    const ToolRun listing = run_tool({"devices", "--json", "-"});
    const json listed = json::parse(listing.out);
    for (const json& device : listed["devices"])
        if (!device["cpu_rasteriser"].get<bool>()) GTEST_SKIP() << "this machine has a GPU";
    const std::string folder = scratch_folder("no_gpu");
    const ToolRun run = run_tool({"stress", "--device", "gpus", "--json", folder + "report.json", "--prometheus",
                                  folder + "metrics.prom", "--html", folder + "page.html", "--events",
                                  folder + "events.jsonl"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    expect_valid_outputs({folder + "report.json", folder + "events.jsonl"});
    // No renderer to name, and the reason said once, by the result line.
    EXPECT_EQ(lines_of(run.out).at(0), "artifact-scan stress: 1280x720 framebuffer, mode both, full scan, seed 1")
        << run.out;
    const std::string said = run.out + run.err;
    const std::string reason = "no device here is a GPU";
    EXPECT_NE(said.find("result: not tested: --device gpus: " + reason), std::string::npos) << said;
    EXPECT_EQ(said.find(reason), said.rfind(reason)) << said;
    // The stream says it did not start, as for a device whose setup failed.
    const std::vector<std::string> events = lines_of(read_text(folder + "events.jsonl"));
    ASSERT_EQ(events.size(), 1u) << read_text(folder + "events.jsonl");
    const json event = json::parse(events[0]);
    EXPECT_EQ(event["event"], "start_failed");
    EXPECT_EQ(event["device_id"], "gpus");
    EXPECT_NE(event["error"].get<std::string>().find(reason), std::string::npos) << events[0];
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["verdict"]["exit_status"], 2);
    EXPECT_NE(report["verdict"]["result"].get<std::string>().find("not tested"), std::string::npos);
    const std::string metrics = read_text(folder + "metrics.prom");
    EXPECT_NE(metrics.find("artifact_scan_verdict_status{host="), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("device=\"gpus\",state=\"not_started\"} 1"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("artifact_scan_last_update_timestamp_seconds{"), std::string::npos)
        << "no heartbeat for a device that drew no frame\n"
        << metrics;
    expect_promtool_accepts(folder + "metrics.prom");
    EXPECT_NE(read_text(folder + "page.html").find("</html>"), std::string::npos);
}

using Where = FailureCase::Where;

// Read-back K in --mode sync: the reference frame takes three (the clean
// frame's two, then the scanner's), every later frame one, and frame 1 one
// more on OpenGL and Vulkan (its fresh surface); on Vulkan each fence wait
// counts, drawing's too.
const FailureCase failure_cases[] = {
    {"software_readback_hangs", "software", "sw-hang-readback:30", "software", "hung", "no frame for"},
    {"software_segv", "software", "sw-segv:30", "software", "crashed", "SIGSEGV"},
    {"software_abort", "software", "sw-abort:30", "software", "crashed", "SIGABRT"},
    {"opengl_readback_hangs", "opengl", "hang-readback:30", "opengl", "hung", "no frame for", Where::in_a_frame,
     "opengl"},
    {"opengl_segv", "opengl", "segv:30", "opengl", "crashed", "SIGSEGV", Where::in_a_frame, "opengl"},
    {"opengl_abort", "opengl", "abort:30", "opengl", "crashed", "SIGABRT", Where::in_a_frame, "opengl"},
    {"opengl_reset", "opengl", "lost:30", "opengl", "lost", "GL_GUILTY_CONTEXT_RESET", Where::in_a_frame, "opengl"},
    {"opengl_out_of_memory", "opengl", "oom:30", "opengl", "lost", "GL_OUT_OF_MEMORY", Where::in_a_frame, "opengl"},
    {"opengl_hangs_starting", "opengl", "hang-start", "opengl", "hung", "no frame for", Where::starting, "opengl"},
    {"opengl_hangs_at_teardown", "opengl", "hang-teardown", "opengl", "hung", " s", Where::teardown,
     "opengl"},
    {"vulkan_fence_hangs", "vulkan", "hang-readback:30", "vulkan", "hung", "no frame for", Where::in_a_frame,
     "vulkan"},
    {"vulkan_segv", "vulkan", "segv:30", "vulkan", "crashed", "SIGSEGV", Where::in_a_frame, "vulkan"},
    {"vulkan_device_lost", "vulkan", "lost:30", "vulkan", "lost", "VK_ERROR_DEVICE_LOST", Where::in_a_frame,
     "vulkan"},
    {"vulkan_hangs_starting", "vulkan", "hang-start", "vulkan", "hung", "no frame for", Where::starting, "vulkan"},
    {"vulkan_hangs_at_teardown", "vulkan", "hang-teardown", "vulkan", "hung", " s", Where::teardown,
     "vulkan"},
    {"all_opengl_hangs", "all", "hang-readback:30:opengl:0", "opengl:0", "hung", "no frame for"},
    {"all_software_crashes", "all", "sw-segv:30:software", "software", "crashed", "SIGSEGV"},
    {"all_vulkan_lost", "all", "lost:30:vulkan:0", "vulkan:0", "lost", "VK_ERROR_DEVICE_LOST"},
    {"all_vulkan_hangs_at_teardown", "all", "hang-teardown:0:vulkan:0", "vulkan:0", "hung", " s",
     Where::teardown},
};

// gtest allows only letters, digits and underscores in these names and needs them unique, so the
// table's names keep to that. They also name the scratch folders.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceFailure, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tool_test
