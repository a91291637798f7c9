// SPDX-License-Identifier: MIT
// artifact-scan stress, end to end: the built tool renders, injects faults,
// has the plug-in scan, and judges every frame. On a renderer that draws
// what it is asked, every injected fault must come back exactly and the
// verdict is clean.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>

#include "kiv/version.h"
#include "kiv/vulkan_backend.h"
#include "platform/system_calls.h"
#include "png/png_reader.h"
#include "schema_check.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// A mode of the stress command for the parameterised test. The name also goes into the scratch
// folder and the test's own name, so it has to be unique and made of letters, digits and
// underscores.
struct StressCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* gpu = nullptr;  // the GPU renderer the case needs a device for
};

// googletest finds this by argument lookup and prints the name for a failed case; without it the
// parameter would be shown as raw bytes.
void PrintTo(const StressCase& test, std::ostream* out) { *out << test.name; }

// Holds no state of its own; each case makes its own folder and run.
class StressReport : public testing::TestWithParam<StressCase> {};

// Runs a seeded faulty stress; its report and its events.
struct Stressed {
    json report;
    // One record for each line of the events file, in the order written.
    std::vector<json> events;
};

// The one place where the seeded run is set up, so the figures in the tests come from here: 60
// frames at a rate of 0.4 give about 24 faulty frames, each with 9 fault pixels. The extra options
// go last. Both files are read back at once, so a later call with the same folder may overwrite
// them.
Stressed stressed_run(const std::vector<std::string>& extra, const std::string& folder, const std::string& seed = "42",
                      int status = 0) {
    std::vector<std::string> arguments{"stress", "--size", "96x40", "--frames", "60", "--fault-rate", "0.4",
                                       "--fault-pixels", "9", "--seed", seed, "--quiet", "--json",
                                       folder + "report.json", "--events", folder + "events.jsonl"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ToolRun run = run_tool(arguments);
    // An EXPECT, as the function returns a value; the parsing still goes ahead after a wrong
    // status and throws if there is no valid report.
    EXPECT_EQ(run.status, status) << run.out << run.err;
    Stressed stressed{json::parse(read_text(folder + "report.json")), {}};
    for (const std::string& line : lines_of(read_text(folder + "events.jsonl")))
        stressed.events.push_back(json::parse(line));
    return stressed;
}

// A clean verdict with every injected fault found: on a CPU rasteriser (the
// software renderer, llvmpipe, lavapipe) it says no GPU was tested.
void expect_clean_verdict(const json& device) {
    // A GPU's text is compared whole. A CPU rasteriser's is checked only at both ends, because the
    // words between say which kind of renderer it was. Use it only on runs that injected
    // something: without faults the text ends at "no wrong frames".
    const std::string result = device["verdict"]["result"];
    if (!device["device"]["cpu_rasteriser"].get<bool>()) {
        EXPECT_EQ(result, "no GPU errors, every injected fault reported exactly");
        return;
    }
    EXPECT_EQ(result.rfind("no GPU tested: ", 0), 0u) << result;
    const std::string end = "; no wrong frames, every injected fault reported exactly";
    EXPECT_TRUE(result.ends_with(end)) << result;
}

// The GPU cases need a device (see skip_without_gpu).
TEST_P(StressReport, EveryInjectedFaultComesBackExactlyAndTheVerdictIsClean) {
    if (GetParam().gpu != nullptr) skip_without_gpu(GetParam().gpu);
    // A skip or a fatal failure inside a helper returns from the helper alone, so the test has to
    // ask and leave by itself.
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    const std::string folder = scratch_folder(std::string("stress_") + GetParam().name);
    const Stressed run = stressed_run(GetParam().arguments, folder);
    // Each case runs on a single device, so the first section is the whole of the run.
    const json& device = run.report["devices"][0];
    // Read from the report and not from the case's options, so the check on visible pixels follows
    // the scan the tool says it did.
    const bool fast = run.report["settings"]["fast_scan"];
    EXPECT_EQ(device["scanner_faults"]["count"], 0) << device["scanner_faults"];
    EXPECT_EQ(device["gpu_errors"]["frames"], 0);
    EXPECT_EQ(device["run"]["frames_scanned"], 60);
    expect_clean_verdict(device);

    // The events list every injected frame; the totals are their sums.
    std::int64_t frames = 0, pixels = 0, visible = 0, visible_frames = 0;
    for (const json& event : run.events) {
        if (event["event"] != "injected") continue;
        SCOPED_TRACE(event.dump());
        ++frames;
        pixels += event["pixels"].get<std::int64_t>();
        visible += event["visible"].get<std::int64_t>();
        // With a fast scan a frame may hold faults of which none is visible. Such a frame counts
        // as injected but not among those the scanner has to find.
        visible_frames += event["visible"].get<int>() > 0 ? 1 : 0;
        // The number passed as --fault-pixels: each faulty frame has exactly that many.
        EXPECT_EQ(event["pixels"], 9);
        // A full scan sees every injected pixel, a fast one only the even ones.
        if (!fast) {
            EXPECT_EQ(event["visible"], 9);
        }
    }
    // Wide bounds around the 24 expected. They catch a rate that is ignored, giving 0 or 60 faulty
    // frames, without depending on which frames the seed picks.
    EXPECT_GT(frames, 10);
    EXPECT_LT(frames, 50);
    // The report keeps these totals itself; here they have to equal the sums taken from the
    // events.
    EXPECT_EQ(device["injected"]["frames"], frames);
    EXPECT_EQ(device["injected"]["pixels"], pixels);
    EXPECT_EQ(device["injected"]["visible_pixels"], visible);
    EXPECT_EQ(run.events.front()["event"], "start");
    EXPECT_EQ(run.events.back()["event"], "end");
    EXPECT_EQ(run.events.back()["exit_status"], 0);

    for (const char* path : {"sync", "async"}) {
        // A path that the mode did not use is null in the report, so a sync run is checked on one
        // path and a "both" run on two.
        if (device[path].is_null()) continue;
        SCOPED_TRACE(path);
        const json& totals = device[path];
        EXPECT_EQ(totals["total_artifacts"], totals["expected_total_artifacts"]);
        EXPECT_EQ(totals["frames_with_artifacts"], totals["expected_frames_with_artifacts"]);
        // Nothing but the injected faults may be found: the frames with artifacts are exactly
        // those with at least one visible fault pixel.
        EXPECT_EQ(totals["frames_with_artifacts"], visible_frames);
        EXPECT_EQ(totals["scanner_total"], totals["total_artifacts"]);
        EXPECT_EQ(totals["scanner_max"], totals["max_artifacts"]);
    }
    if (!device["sync"].is_null()) {
        // On the sync path the total found also has to equal the visible pixels summed from the
        // events, a figure that does not come from the path's own totals.
        EXPECT_EQ(device["sync"]["total_artifacts"], visible);
    }
    if (!device["async"].is_null()) {
        // The log gets one line for each frame in which the async path found something, however
        // many pixels were wrong.
        EXPECT_EQ(device["async_log_lines"], device["async"]["frames_with_artifacts"]);
    }
}

// The cases without a third member use the software renderer and run on every machine; the others
// name the renderer whose device they need. The lambda turns the case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Modes, StressReport,
    testing::Values(StressCase{"sync_full", {"--mode", "sync"}}, StressCase{"sync_fast", {"--mode", "sync", "--fast"}},
                    StressCase{"async_full", {"--mode", "async"}},
                    StressCase{"async_fast", {"--mode", "async", "--fast"}},
                    StressCase{"both_render_target", {"--mode", "both", "--render-target"}},
                    // Faults drawn on the GPU, found through the real read-back paths.
                    StressCase{"opengl_both", {"--renderer", "opengl", "--mode", "both"}, "opengl"},
                    StressCase{"opengl_render_target_fast",
                               {"--renderer", "opengl", "--mode", "both", "--render-target", "--fast"}, "opengl"},
                    // Vulkan's render targets are read through the second path.
                    StressCase{"vulkan_sync", {"--renderer", "vulkan", "--mode", "sync"}, "vulkan"},
                    StressCase{"vulkan_async_render_target",
                               {"--renderer", "vulkan", "--mode", "async", "--render-target"}, "vulkan"},
                    StressCase{"vulkan_both_fast", {"--renderer", "vulkan", "--mode", "both", "--fast"}, "vulkan"},
                    StressCase{"vulkan_both_render_target",
                               {"--renderer", "vulkan", "--mode", "both", "--render-target"}, "vulkan"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every device of this machine at once (the software renderer and, where
// EGL offers one, OpenGL): each finds its injected faults exactly, and the
// metrics file says what the report says.
TEST(Stress, EveryDeviceAtOnceReportsItsOwnSectionAndMetrics) {
    const std::string folder = scratch_folder("stress_all_devices");
    // The tool's own listing says which devices to expect, so the test holds on a machine with any
    // set of them.
    const json listing = json::parse(run_tool({"devices", "--json"}).out);
    // "all" that finds no GPU, only CPU rasterisers, is not a pass.
    bool gpu_here = false;
    // One device that is not a CPU rasteriser is enough to make "all" a real GPU test.
    for (const json& device : listing["devices"]) gpu_here = gpu_here || !device["cpu_rasteriser"].get<bool>();
    // Without a GPU the run as a whole ends in 2, while each device's own verdict below is still
    // 0.
    const int status = gpu_here ? 0 : 2;
    const Stressed run = stressed_run({"--device", "all", "--prometheus", folder + "metrics.prom", "--log",
                                       folder + "host.log", "--interval", "0.1"},
                                      folder, "42", status);
    const json& devices = run.report["devices"];
    // An ASSERT, because the same index is used for both lists in the loop, which also relies on
    // their order being the same.
    ASSERT_EQ(devices.size(), listing["devices"].size());
    EXPECT_EQ(run.report["verdict"]["exit_status"], status);
    std::set<std::string> renderers_ran;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const json& device = devices[index];
        SCOPED_TRACE(device["id"].dump());
        EXPECT_EQ(device["id"], listing["devices"][index]["id"]);
        expect_clean_verdict(device);
        EXPECT_EQ(device["verdict"]["exit_status"], 0);
        EXPECT_EQ(device["run"]["frames_scanned"], 60);
        EXPECT_EQ(device["async_log_lines"], device["async"]["frames_with_artifacts"]);
        EXPECT_EQ(device["sync"]["total_artifacts"], device["sync"]["expected_total_artifacts"]);
        // The short interval asked for above is there to get at least one interval into the report
        // of so brief a run.
        EXPECT_FALSE(device["intervals"].empty());
        renderers_ran.insert(device["renderer"].get<std::string>());
        // The closing brace is left off, since one metric below ends its labels here and the other
        // adds a state first.
        const std::string labels = "{host=\"" + run.report["host"]["name"].get<std::string>() + "\",device=\"" +
                                   device["id"].get<std::string>() + "\"";
        const std::string metrics = read_text(folder + "metrics.prom");
        // The brace before and the line end after the number make it exactly 60; a 600 would not
        // match.
        EXPECT_NE(metrics.find("artifact_scan_frames_scanned_total" + labels + "} 60\n"), std::string::npos) << metrics;
        EXPECT_NE(metrics.find("artifact_scan_run_state" + labels + ",state=\"completed\"} 1\n"), std::string::npos);
    }
    for (const char* gpu : {"opengl", "vulkan"}) {
        // Where this machine is said to have the renderer, its absence from the run is a failure.
        // Elsewhere the loop passes without it.
        if (gpu_required(gpu)) {
            EXPECT_TRUE(renderers_ran.contains(gpu)) << gpu << " is one of the devices here";
        }
    }
    expect_promtool_accepts(folder + "metrics.prom");
    expect_valid_outputs({folder + "report.json", folder + "events.jsonl"});
}

// Compares whole injected events of three runs, so the frames chosen and all else recorded about
// the faults have to repeat, not just their number.
TEST(Stress, TheSameSeedGivesTheSameFaultsAndAnotherSeedOthers) {
    const std::string folder = scratch_folder("stress_seed");
    auto injected = [&](const std::string& seed) {
        std::vector<json> records;
        // Each record is taken by value because a field is erased from it. The loop keeps the
        // returned run alive until it ends, since it is bound to a member of it.
        for (json event : stressed_run({"--mode", "sync"}, folder, seed).events)
            if (event["event"] == "injected") {
                // The time of an event may differ between two runs of one seed, so it is left out
                // of the comparison.
                event.erase("seconds");
                records.push_back(event);
            }
        return records;
    };
    const auto first = injected("42");
    EXPECT_EQ(first, injected("42"));
    // With about 24 faulty frames in each run, two seeds agreeing on all of them by chance is not
    // a practical concern.
    EXPECT_NE(first, injected("43"));
}

// Checks that the status of the process and the last words of the summary say the same.
TEST(Stress, ExitStatusIsTheVerdict) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* verdict;
    };
    // A rate of 1 puts faults in each of the 20 frames and 0 in none, so these cases do not hang
    // on the seed. The miscounting plug-in is tried on each path alone, since in a run of both,
    // one path could hide that the other missed it.
    const Case cases[] = {
        // The software renderer is the tool's self-test: it passes, and says it tested no GPU.
        {"clean run",
         {"--fault-rate", "0"},
         0,
         "result: no GPU tested: the software self-test tests the tool, not a GPU; no wrong frames (exit status 0)"},
        {"injected faults found exactly",
         {"--fault-rate", "1"},
         0,
         "result: no GPU tested: the software self-test tests the tool, not a GPU; no wrong frames, every injected "
         "fault reported exactly (exit status 0)"},
        {"clean run by duration", {"--duration", "0.3s", "--fault-rate", "0"}, 0, "result: no GPU tested: "},
        {"miscounting scanner, sync", {"--plugin", MISCOUNTING_PLUGIN, "--mode", "sync", "--fault-rate", "1"}, 3,
         "result: scanner fault (exit status 3)"},
        {"miscounting scanner, async", {"--plugin", MISCOUNTING_PLUGIN, "--mode", "async", "--fault-rate", "1"}, 3,
         "result: scanner fault (exit status 3)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"stress", "--size", "64x32", "--frames", "20", "--quiet"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, test.status) << run.out << run.err;
        // Searched for and not compared whole, as the summary has other lines and one case gives
        // only the beginning of the result.
        EXPECT_NE(run.out.find(test.verdict), std::string::npos) << run.out;
        // With --quiet nothing may go to stderr, not even for a scanner fault: that is a verdict
        // and belongs in the summary.
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST(Stress, WritesTheSummaryTheLogAndTheHeatMap) {
    const std::string folder = scratch_folder("stress_outputs");
    const ToolRun run =
        run_tool({"stress", "--size", "80x48", "--frames", "40", "--fault-rate", "0.5", "--fault-pixels", "5",
                  "--seed", "9", "--log", folder + "host.log", "--heatmap", folder + "heat.png", "--json",
                  folder + "report.json", "--quiet"});
    // An ASSERT, because the rest reads the files that this run was to write.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const json report = json::parse(read_text(folder + "report.json"));
    const json& device = report["devices"][0];

    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GT(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind("artifact-scan stress: 80x48 framebuffer, software renderer", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "GPU errors: none");
    // Pieces looked for anywhere in the summary. Those that end in a number also fix the width of
    // the column before it.
    for (const char* line : {"  device                  software: kiv_x32 software rasteriser",
                             "  warning: the frames were drawn by a CPU rasteriser, not by a GPU",
                             "frames scanned          40", "throughput", "injected", "frames with artifacts",
                             "total artifacts", "maximum in a frame", "first artifact", "scanner faults          0",
                             "  host                    ", "  versions                artifact-scan "})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    // The log has to hold one such line for each frame the async path found, and none for what the
    // sync path found, or the count would be too high.
    int artifact_lines = 0;
    const std::string log = read_text(folder + "host.log");
    for (const std::string& line : lines_of(log))
        artifact_lines += line.find("*** Artifact found at position: [") != std::string::npos ? 1 : 0;
    EXPECT_EQ(artifact_lines, device["async"]["frames_with_artifacts"].get<int>());
    EXPECT_NE(log.find("device: software \"kiv_x32 software rasteriser\" (a CPU rasteriser, not a GPU)"),
              std::string::npos)
        << log;

    std::string error;
    const auto heat = artifact_scan::load_png(folder + "heat.png", {}, error);
    ASSERT_TRUE(heat) << error;
    // The frame's 80x48 on top, the colour bar's legend below it.
    EXPECT_EQ(heat->width, 80u);
    EXPECT_GT(heat->height, 48u);
    // The dimmed frame is grey; every hit is a coloured dot, so coloured
    // pixels are at least the hit ones and at most a dot's area for each.
    std::size_t coloured = 0;
    // Only the first 48 rows are looked at, as the colour bar in the legend below would count as
    // coloured. The row offset uses the image's own width.
    for (unsigned y = 0; y < 48; ++y)
        for (unsigned x = 0; x < 80; ++x) {
            const kiv::vec4u8 pixel = heat->pixels[std::size_t{y} * heat->width + x];
            // A grey pixel has three equal channels, so any difference marks colour.
            coloured += pixel.x != pixel.y || pixel.y != pixel.z ? 1 : 0;
        }
    const auto injected = device["injected"]["pixels"].get<std::size_t>();
    // Five is what a single faulty frame gives. The sum over the frames would be too high a floor,
    // because later faults may fall on pixels already hit.
    EXPECT_GE(coloured, 5u);
    // 9 is the most pixels one dot may colour. Even with faults in all 40 frames this allows 40 *
    // 5 * 9 = 1800 of the frame's 3840 pixels, so a picture that was not turned grey would fail.
    EXPECT_LE(coloured, injected * 9);
}

// The runner captures stderr, so it is no terminal, and --quiet is left out to let the progress
// through. Each update has to be a line of its own, with no carriage return that would redraw one
// in a log.
TEST(Stress, ProgressOffATerminalIsPlainLines) {
    const ToolRun run = run_tool({"stress", "--size", "32x16", "--frames", "20"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.err);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("progress: ", 0), 0u) << line;
    // The last line has to show the end of the run, so a short run cannot finish with its progress
    // still short of 20.
    EXPECT_NE(lines.back().find("20/20 frames"), std::string::npos) << lines.back();
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

// Each case adds one mistake to a command that would otherwise run for a day, so a check made too
// late shows as a test that hangs or as events left behind.
TEST(Stress, BadUsageIsOneLineAndStatusTwoBeforeAnyWork) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    // The case of too many fault pixels goes just over the limit: 4x4 is 16 pixels and 17 are
    // asked for. The case of two outputs on stdout gives --events a second time, after the one
    // with a file name, and relies on the later one counting.
    const Case cases[] = {
        {"size without x", {"--size", "1280"}, "--size must be WxH"},
        {"more fault pixels than the frame has", {"--size", "4x4", "--fault-pixels", "17"}, "--fault-pixels 17"},
        {"unknown mode", {"--mode", "sideways"}, "--mode"},
        {"unknown renderer", {"--renderer", "plasma"}, "unknown renderer 'plasma'"},
        {"no plug-in there", {"--plugin", "/nonexistent/plugin.so"}, "cannot load the plug-in module"},
        {"log file in a missing folder", {"--log", "/nonexistent/folder/host.log"}, "/nonexistent/folder/host.log: cannot write: no folder"},
        {"report in a missing folder", {"--json", "/nonexistent/report.json"}, "/nonexistent/report.json: cannot write"},
        {"report inside a file", {"--json", "/dev/null/report.json"},
         "/dev/null/report.json: cannot write: /dev/null is not a folder"},
        {"heat map that is a folder", {"--heatmap", "/tmp"}, "/tmp: cannot write: a folder"},
        {"heat maps of several devices named after a folder", {"--device", "all", "--heatmap", "/tmp"},
         "/tmp: cannot write: a folder"},
        {"metrics in a missing folder", {"--prometheus", "/nonexistent/m.prom"}, "/nonexistent/m.prom: cannot write"},
        {"metrics on stdout", {"--prometheus", "-"}, "--prometheus needs a file name"},
        {"a device id of no renderer", {"--device", "plasma:0"}, "unknown device 'plasma:0'"},
        {"a device named twice", {"--device", "software,software"}, "--device software is named twice"},
        {"all with other devices", {"--device", "all", "--device", "software"}, "--device all stands for several"},
        {"--renderer and --device", {"--renderer", "software", "--device", "software"}, "--renderer and --device"},
        {"frames saved into a file", {"--save-frames", "/dev/null"}, "/dev/null: cannot save frames: not a folder"},
        {"report named like an option", {"--json=-q"}, "--json takes a file name or -"},
        {"two outputs on stdout", {"--json", "-", "--events", "-"}, "--json and --events both write to stdout"},
        {"unknown option", {"--sparkle"}, "--sparkle"},
    };
    const std::string folder = scratch_folder("stress_bad_usage");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A run that began would leave its event stream behind, and a
        // day-long one would not end.
        std::vector<std::string> arguments{"stress", "--duration", "1d", "--quiet", "--events", folder + "events.jsonl"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = run_tool(arguments);
        expect_refused(run, test.message);
        // Events start with a "start" record, so even a run that stopped at once would leave text
        // here.
        EXPECT_TRUE(read_text(folder + "events.jsonl").empty());
        // Cleared so that one case's leftovers cannot fail the next. Removing a file that is not
        // there is no error.
        std::filesystem::remove(folder + "events.jsonl");
    }
}

TEST(Stress, AVulkanRendererThatCannotBeMadeIsOneLineAndStatusTwo) {
    // No such device here; a build without the backend offers no such renderer.
    const kiv_test::ScopedEnvironment device("KIV_VULKAN_DEVICE", "99");
    const ToolRun run = run_tool({"stress", "--renderer", "vulkan", "--frames", "2", "--quiet"});
    // The expected line depends on the build: with the backend the device number is looked up and
    // not found, without it the renderer's name is already unknown. Both have to end in the same
    // kind of refusal.
    expect_refused(run, kiv::vulkan_backend_available() ? "there is no Vulkan device 99" : "unknown renderer 'vulkan'");
}

TEST(Stress, HelpAndVersionExitZero) {
    // The first list spells out its type, and the braced lists after it take theirs from it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"stress", "--help"}, {"compare", "--help"}, {"--version"}}) {
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(run.out.empty());
    }
    const std::string help = run_tool({"stress", "--help"}).out;
    // A few landmarks of the help, among them the exit statuses and the signal, so that the
    // wording around them can change freely.
    for (const char* text : {"--fault-rate", "--events", "--save-frames", "Exit status:\n  0  every frame", "1  GPU errors",
                             "3  scanner fault", "SIGTERM"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    // Compared whole, line end included, so nothing else may be printed beside the version.
    EXPECT_EQ(run_tool({"--version"}).out, std::string("artifact-scan ") + kiv::version_text + "\n");
}

// Fixes the order in which the name is chosen: the option first, then the environment, then the
// machine's own name. The same name has to reach all three outputs, or their records could not be
// matched by host.
TEST(Stress, HostNamesTheMachineInTheReportTheEventsAndTheMetrics) {
    const struct {
        const char* name;
        const char* environment;  // ARTIFACT_SCAN_HOST, left alone when null
        std::vector<std::string> arguments;
        std::string host;
    } cases[] = {
        {"--host", nullptr, {"--host", "node-7"}, "node-7"},
        {"the environment", "gpu-node-3", {}, "gpu-node-3"},
        {"--host over the environment", "gpu-node-3", {"--host", "node-7"}, "node-7"},
        {"an empty environment", "", {}, artifact_scan::machine_name()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Made only when the case sets the variable, and gone at the end of the loop's turn, so
        // one case's environment does not reach the next.
        std::optional<kiv_test::ScopedEnvironment> environment;
        if (test.environment) environment.emplace("ARTIFACT_SCAN_HOST", test.environment);
        const std::string folder = scratch_folder("stress_host");
        std::vector<std::string> arguments = test.arguments;
        arguments.insert(arguments.end(), {"--prometheus", folder + "metrics.prom"});
        const Stressed run = stressed_run(arguments, folder);
        EXPECT_EQ(run.report["host"]["name"], test.host);
        // An ASSERT, since front() on an empty list is undefined.
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(run.events.front()["event"], "start");
        EXPECT_EQ(run.events.front()["host"], test.host);
        EXPECT_NE(read_text(folder + "metrics.prom").find("host=\"" + test.host + "\""), std::string::npos);
    }
    // A line break inside the name is refused before the run, since it would split the lines of
    // outputs that carry the name.
    expect_refused(run_tool({"stress", "--host", "a\nb"}), "--host must be a name without control characters");
}

TEST(Stress, EventsFindingsLeavesOutTheKindsOfFindingNotAskedFor) {
    // The miscounting scanner turns every injected frame into a scanner
    // fault too, so one run has both kinds to keep or leave out.
    const struct {
        const char* findings;  // --events-findings, not given when null
        // A set, as only which kinds appear matters and not how many of each. "start", "status"
        // and "end" are in all the cases: they are no findings and cannot be left out.
        std::set<std::string> kinds;
        // The "start" record lists the kinds the run keeps, so a reader can tell a finding that
        // was left out from one that did not happen.
        std::vector<std::string> kept;
    } cases[] = {
        {nullptr, {"start", "injected", "scanner_fault", "status", "end"}, {"gpu", "scanner", "injected"}},
        {"gpu,scanner", {"start", "scanner_fault", "status", "end"}, {"gpu", "scanner"}},
        {"injected", {"start", "injected", "status", "end"}, {"injected"}},
        {"none", {"start", "status", "end"}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.findings ? test.findings : "all");
        const std::string folder = scratch_folder("stress_event_findings");
        // 40 frames at a rate of 0.5 give about 20 faulty ones, enough that both kinds turn up
        // when they are kept.
        std::vector<std::string> arguments{"stress", "--plugin", MISCOUNTING_PLUGIN, "--size", "64x32", "--frames", "40",
                                           "--fault-rate", "0.5", "--quiet", "--events", folder + "events.jsonl"};
        if (test.findings) arguments.insert(arguments.end(), {"--events-findings", test.findings});
        const ToolRun run = run_tool(arguments);
        // The status is 3 in each case, even when no scanner fault is written: leaving events out
        // must not change the verdict.
        EXPECT_EQ(run.status, 3) << run.err;
        std::set<std::string> kinds;
        std::vector<std::string> kept;
        for (const std::string& line : lines_of(read_text(folder + "events.jsonl"))) {
            const json record = json::parse(line);
            kinds.insert(record["event"].get<std::string>());
            if (record["event"] == "start") kept = record["findings"].get<std::vector<std::string>>();
        }
        EXPECT_EQ(kinds, test.kinds);
        EXPECT_EQ(kept, test.kept);
    }
    // An unknown kind, "none" beside another kind and the option without --events are each
    // refused, so no choice of findings is dropped unnoticed.
    expect_refused(run_tool({"stress", "--events-findings", "gpu,frames", "--events", "-"}),
                   "--events-findings takes gpu, scanner and injected, comma-separated, or none alone, not 'frames'");
    expect_refused(run_tool({"stress", "--events-findings", "none,gpu", "--events", "-"}), "not 'none'");
    expect_refused(run_tool({"stress", "--events-findings", "gpu"}), "give --events too");
}

// A supervisor started without stdin, stdout or stderr hands those numbers
// out for the pipes to its children; each child must still get its own
// pipes as its stdin and stdout, and a device its job, so that the run is
// the same one as with every stream open. Only a closed stdout, where the
// summary goes, changes the exit status: to 2, with one line.
TEST(Stress, DevicesRunTheSameWithTheToolsStandardStreamsClosed) {
    // A named string, because the cases below keep only pointers into it; it has to live as long
    // as they do.
    const std::string result =
        "result: no GPU tested: the software self-test tests the tool, not a GPU; no wrong frames (exit status 0)";
    const struct {
        const char* name;
        ClosedStreams closed;
        int status;
        // Null means the stream is closed and there is nothing to check. For stdout it is the
        // whole last line that is compared.
        const char* out_ends;  // how stdout ends, when it is open
        const char* err_ends;  // how stderr ends, when it is open
    } cases[] = {
        {"stdin closed", {.in = true}, 0, result.c_str(), ""},
        {"stderr closed", {.err = true}, 0, result.c_str(), nullptr},
        {"stdout closed", {.out = true}, 2, nullptr, "artifact-scan: stdout: cannot write: Bad file descriptor\n"},
        {"stdin and stdout closed", {.in = true, .out = true}, 2, nullptr,
         "artifact-scan: stdout: cannot write: Bad file descriptor\n"},
        {"every stream closed", {.in = true, .out = true, .err = true}, 2, nullptr, nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder("stress_closed_streams");
        // The explicit form of running the tool, needed to pass the streams that are to be closed
        // from its start.
        const ToolRun run = start_tool({"stress", "--device", "software", "--size", "64x32", "--frames", "2",
                                        "--quiet", "--json", folder + "report.json"},
                                       {}, test.closed)
                                .wait();
        EXPECT_EQ(run.status, test.status) << run.out << run.err;
        if (test.out_ends) {
            const std::vector<std::string> lines = lines_of(run.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), test.out_ends) << run.out;
        }
        if (test.err_ends) {
            // An empty ending matches any text, so for a passing run the check that follows does
            // the work: stderr has to be wholly empty.
            EXPECT_TRUE(run.err.ends_with(test.err_ends)) << run.err;
            if (test.status == 0) {
                EXPECT_EQ(run.err, "") << "a device spoke of a failure";
            }
        }
        // The device's own part of the report: every frame scanned, and
        // its verdict a pass, whatever became of the summary.
        const json report = json::parse(read_text(folder + "report.json"));
        ASSERT_EQ(report["devices"].size(), 1u);
        // Read in each case, stdout closed or not: the report goes to a file and has to be
        // complete even when the summary could not be written.
        const json& device = report["devices"][0];
        EXPECT_TRUE(device["start_error"].is_null()) << device["start_error"];
        EXPECT_EQ(device["run"]["frames_scanned"], 2) << device["run"];
        EXPECT_EQ(device["run"]["ended"], "completed");
        EXPECT_EQ(device["verdict"]["exit_status"], 0) << device["verdict"];
        // The overall verdict follows the exit status and so is 2 when stdout is closed, while the
        // device's own stays 0. The failed write therefore has to be known before the report is
        // finished.
        EXPECT_EQ(report["verdict"]["exit_status"], test.status) << report["verdict"];
    }
}

// The devices command lists each GPU API in a child process of its own: its
// listing with stdin or stderr closed is the one with both open.
TEST(Stress, DeviceListingIsTheSameWithTheToolsStdinOrStderrClosed) {
    // The listing with all streams open is the yardstick, so the test needs no knowledge of this
    // machine's devices.
    const ToolRun open = run_tool({"devices"});
    ASSERT_EQ(open.status, 0) << open.err;
    // Stdout is left open in all the cases, since the listing that is compared is written there.
    const struct {
        const char* name;
        ClosedStreams closed;
    } cases[] = {
        {"stdin closed", {.in = true}},
        {"stderr closed", {.err = true}},
        {"stdin and stderr closed", {.in = true, .err = true}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = start_tool({"devices"}, {}, test.closed).wait();
        EXPECT_EQ(run.status, 0) << run.err;
        // Compared whole: a device lost because a child got the wrong pipe would show as a missing
        // line, even with a status of 0.
        EXPECT_EQ(run.out, open.out);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace tool_test
