// SPDX-License-Identifier: MIT
// The stress verdict, in process, on a renderer that goes wrong on purpose:
// every mode must list exactly the frames the renderer spoilt as GPU
// errors, tell them from injected faults, never blame the scanner for
// them, and still call a miscounting scanner a scanner fault.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check/fault_injection.h"
#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "misbehaving_backend.h"
#include "schema_check.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
using Kind = Corruption::Kind;

// A frame is 48 * 20 = 960 pixels, so a pixel index in a corruption must lie in 0 to 959. Index
// 941, for example, is 19 * 48 + 29, in the last row.
constexpr unsigned width = 48;
constexpr unsigned height = 20;
constexpr std::uint64_t seed = 7;
constexpr std::uint32_t fault_pixels = 4;

// A pixel the seeded plan injects a fault into, and its frame.
std::pair<std::uint64_t, std::uint32_t> an_injected_pixel(double rate) {
    // Built from the same seed, fault pixels and frame area that run_stress() sets, so it
    // foretells the faults of the real run. The rate must be the row's own fault_rate too, or the
    // pixel found is no longer an injected one.
    const artifact_scan::FaultPlan plan(seed, rate, fault_pixels, width * height);
    std::vector<std::uint32_t> faults;
    // The loop has no end but a frame with faults, so the rate must be above 0. The frame it finds
    // must also be one of the run's 30, or the corruption planted there is never drawn.
    for (std::uint64_t frame = 3;; ++frame) {
        plan.faults_of(frame, faults);
        // The second fault of the frame is taken, which needs fault_pixels to be at least 2.
        if (!faults.empty()) return {frame, faults[1]};
    }
}

struct StressRun {
    // Stays -1, a status no case expects, until the command has returned.
    int status = -1;
    json report;
    std::string report_path;
    std::string events_path;
};

// Overwrites the settings that the expected numbers rest on and leaves mode, fault rate, render
// target and evidence saving to the caller. The name must differ between runs of one test, since
// it picks the folder and the files are read again after the last run.
StressRun run_stress(const std::string& name, artifact_scan::StressSettings settings, const std::vector<Corruption>& corruptions) {
    const std::string folder = scratch_folder("verdict_" + name);
    settings.renderer = "misbehaving";
    settings.width = width;
    settings.height = height;
    // Frames 0 to 29, so every corruption a case lists must name a frame below 30.
    settings.frames = 30;
    settings.seed = seed;
    settings.fault_pixels = fault_pixels;
    settings.quiet = true;
    settings.json_path = folder + "report.json";
    settings.events_path = folder + "events.jsonl";
    // Only an empty path gets the default, so that the miscounting plugin a case has chosen stays
    // in place.
    if (settings.plugin_path.empty()) settings.plugin_path = artifact_scan::default_plugin_path();
    const artifact_scan::StopRequest no_stop;
    StressRun run;
    // The summary is captured only to keep it out of the test's output; what the tests check comes
    // from the JSON report.
    testing::internal::CaptureStdout();
    run.status = artifact_scan::run_stress_command(settings, misbehaving_devices(corruptions), no_stop);
    testing::internal::GetCapturedStdout();
    run.report_path = settings.json_path;
    run.events_path = settings.events_path;
    run.report = json::parse(read_text(run.report_path));
    return run;
}

// Runs each row in all three scan modes with the same expectations, so a verdict may not depend on
// which scanner path ran.
TEST(StressVerdict, GpuErrorsInjectedFaultsAndScannerFaultsAreToldApartInEveryMode) {
    // One row spoils this very pixel, which the plan also injects a fault into: a GPU error under
    // an injected fault must still be counted as a GPU error.
    const auto [injected_frame, injected_pixel] = an_injected_pixel(0.5);
    struct Case {
        const char* name;
        double fault_rate;
        std::vector<Corruption> corruptions;
        bool miscounting;
        bool render_target;
        // 0 for a pass, 1 for GPU errors, 3 for a scanner fault, which wins when there are GPU
        // errors as well.
        int status;
        std::vector<std::uint64_t> gpu_frames;  // exactly these, in order
        // An index counted row by row: 100 is x = 100 % 48 = 4, y = 100 / 48 = 2. It is not looked
        // at when gpu_frames is empty.
        std::uint32_t first_pixel;              // of the first GPU error
        bool scanner_faults;
        const char* result;
    };
    const Case cases[] = {
        {"clean", 0, {}, false, false, 0, {}, 0, false, "no GPU errors"},
        {"injected only", 0.5, {}, false, false, 0, {}, 0, false, "no GPU errors, every injected fault reported exactly"},
        {"read-backs gone wrong", 0, {{Kind::read_back, 7, 0, 100}, {Kind::read_back, 20, 0, 3}}, false, false, 1,
         {7, 20}, 100, false, "GPU errors found"},
        {"a frame drawn wrong", 0, {{Kind::draw, 5, 0, 941}}, false, false, 1, {5}, 941, false, "GPU errors found"},
        {"a render target drawn wrong", 0, {{Kind::draw, 12, 0, 2}}, false, true, 1, {12}, 2, false, "GPU errors found"},
        {"injected faults and GPU errors",
         0.5,
         {{Kind::draw, 9, 0, 477}, {Kind::draw, injected_frame, 0, injected_pixel}},
         false,
         false,
         1,
         injected_frame < 9 ? std::vector<std::uint64_t>{injected_frame, 9} : std::vector<std::uint64_t>{9, injected_frame},
         injected_frame < 9 ? injected_pixel : 477u,
         false,
         "GPU errors found"},
        // The scanner's reference itself read back wrong: frame 0 is the
        // GPU error, and every later frame really differs from that
        // reference, which the scanner rightly reports.
        // (Read-backs 0 and 1 of frame 0 are the tool's own two of the
        // clean frame; 2 is the first scanner's.)
        {"reference read back wrong", 0, {{Kind::read_back, 0, 2, 30}}, false, false, 1, {0}, 30, false, "GPU errors found"},
        {"miscounting scanner, clean GPU", 0.5, {}, true, false, 3, {}, 0, true, "scanner fault"},
        {"miscounting scanner and GPU errors", 0, {{Kind::draw, 4, 0, 8}}, true, false, 3, {4}, 8, true,
         "scanner fault and GPU errors"},
    };
    std::vector<std::string> outputs;
    for (const auto mode : {artifact_scan::ScanMode::sync, artifact_scan::ScanMode::async, artifact_scan::ScanMode::both}) {
        for (const Case& test : cases) {
            const std::string name = std::string(artifact_scan::mode_name(mode)) + ", " + test.name;
            SCOPED_TRACE(name);
            artifact_scan::StressSettings settings;
            settings.mode = mode;
            settings.fault_rate = test.fault_rate;
            settings.render_target = test.render_target;
            if (test.miscounting) settings.plugin_path = MISCOUNTING_PLUGIN;
            // Each run adds two paths to outputs, so its size gives the folders the distinct names
            // 0, 2, 4 and so on.
            const StressRun run = run_stress(std::to_string(outputs.size()), settings, test.corruptions);
            outputs.push_back(run.report_path);
            outputs.push_back(run.events_path);
            const json& device = run.report["devices"][0];
            EXPECT_EQ(run.status, test.status) << device["scanner_faults"];
            EXPECT_EQ(run.report["verdict"]["exit_status"], test.status);
            EXPECT_EQ(device["verdict"]["result"], test.result);
            // Compared as a whole array, so a missing frame, an extra one or a wrong order fails.
            EXPECT_EQ(device["gpu_errors"]["first_frames"], json(test.gpu_frames));
            EXPECT_EQ(device["gpu_errors"]["frames"], test.gpu_frames.size());
            EXPECT_EQ(device["gpu_errors"]["pixels"], test.gpu_frames.size()) << "one wrong pixel a frame";
            if (!test.gpu_frames.empty()) {
                EXPECT_EQ(device["gpu_errors"]["first"],
                          (json{{"frame", test.gpu_frames[0]}, {"x", test.first_pixel % width}, {"y", test.first_pixel / width}}));
            }
            EXPECT_EQ(device["scanner_faults"]["count"].get<int>() > 0, test.scanner_faults) << device["scanner_faults"];
            // The seed is fixed, so whether a rate of 0.5 hits any of the 30 frames does not vary
            // from run to run.
            EXPECT_EQ(device["injected"]["frames"].get<int>() > 0, test.fault_rate > 0);
            for (const char* path : {"sync", "async"}) {
                // A path the mode did not run is null in the report, and a miscounting scanner's
                // totals are not expected to match.
                if (device[path].is_null() || test.miscounting) continue;
                SCOPED_TRACE(path);
                // A correct scanner: what it reported is what its frames held.
                EXPECT_EQ(device[path]["total_artifacts"], device[path]["expected_total_artifacts"]);
                EXPECT_EQ(device[path]["frames_with_artifacts"], device[path]["expected_frames_with_artifacts"]);
            }
            if (!device["async"].is_null() && !test.miscounting) {
                // A line per frame found, and one for the closing hand-over's
                // clean frame when the reference it is scanned against is wrong.
                const bool wrong_reference = !test.gpu_frames.empty() && test.gpu_frames[0] == 0;
                EXPECT_EQ(device["async_log_lines"], device["async"]["frames_with_artifacts"].get<int>() + (wrong_reference ? 1 : 0));
            }
        }
    }
    expect_valid_outputs(outputs);
}

TEST(StressVerdict, SavedFramesCompareToTheCountsTheReportGives) {
    artifact_scan::StressSettings settings;
    settings.mode = artifact_scan::ScanMode::both;
    settings.fault_rate = 0.5;
    settings.save_injected = true;
    settings.save_limit = 3;
    // The same scratch folder that run_stress() uses for the name "evidence", so the pictures land
    // beside the report.
    settings.save_frames_folder = scratch_folder("verdict_evidence") + "frames";
    // The wrong draw at pixel 51 shows in every read-back of frame 2, while pixel 50 is wrong in
    // one read-back only. That one therefore holds two wrong pixels and the other just one.
    const StressRun run = run_stress("evidence", settings, {{Kind::read_back, 2, 1, 50}, {Kind::draw, 2, 0, 51}});
    EXPECT_EQ(run.status, 1);
    const json& evidence = run.report["devices"][0]["evidence"];
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(evidence.size(), 3u) << evidence;
    EXPECT_EQ(evidence[0]["frame"], 2);
    EXPECT_EQ(evidence[0]["reason"], "gpu_error");
    EXPECT_EQ(evidence[0]["read_back"], "sync") << "the read-back with both wrong pixels is kept";
    EXPECT_EQ(evidence[0]["gpu_error_pixels"], 2);
    for (const json& entry : evidence) {
        SCOPED_TRACE(entry.dump());
        if (entry["reason"] == "injected") {
            EXPECT_EQ(entry["differing_pixels"], fault_pixels);
        }
        const ToolRun compared = run_tool({"compare", entry["reference_file"], entry["frame_file"], "--json"});
        // Status 1 means the pictures differ. It is fatal here since the next line parses the
        // output.
        ASSERT_EQ(compared.status, 1) << compared.err;
        EXPECT_EQ(json::parse(compared.out)["differing_pixels"], entry["differing_pixels"]);
        const ToolRun diff = run_tool({"compare", entry["reference_file"], entry["diff_file"], "--json"});
        EXPECT_EQ(diff.status, 1) << "the diff picture is the frame dimmed and marked";
    }
}

TEST(StressVerdict, AStopRequestEndsTheRunWithEverythingWritten) {
    artifact_scan::StressSettings settings;
    settings.mode = artifact_scan::ScanMode::both;
    const std::string folder = scratch_folder("verdict_stopped");
    settings.renderer = "misbehaving";
    settings.width = width;
    settings.height = height;
    // A whole day, so a run that ignored the stop request could not reach its end and pass by
    // chance.
    settings.duration_seconds = 86400;
    settings.json_path = folder + "report.json";
    settings.quiet = true;
    settings.plugin_path = artifact_scan::default_plugin_path();
    artifact_scan::StopRequest stop;
    // Asked for before the run starts, which makes the count of 0 frames certain and not a matter
    // of timing.
    stop.request(0);
    testing::internal::CaptureStdout();
    const int status = artifact_scan::run_stress_command(settings, misbehaving_devices({}), stop);
    const std::string summary = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 4) << "stopped early: incomplete, not a pass";
    EXPECT_NE(summary.find("interrupted after 0 frames\n"), std::string::npos) << summary;
    const json report = json::parse(read_text(settings.json_path));
    EXPECT_EQ(report["devices"][0]["run"]["ended"], "interrupted");
    EXPECT_EQ(report["devices"][0]["run"]["frames_scanned"], 0);
}

}  // namespace
}  // namespace tool_test
