// artifact-scan stress, end to end: the built tool renders, injects faults,
// has the plug-in scan, and its report must show every injected fault found
// exactly where and when a correct scanner finds it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "kiv/opengl_backend.h"
#include "kiv/version.h"
#include "png_reader.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// Runs the tool through its command line and checks exit status, console text and written files.
// The `StressReport` suite takes one `StressCase` at a time, checks each frame of the JSON report
// and then holds the sums against the summary. `stressed_report` supplies the arguments common to
// the seeded runs, while the later tests call `run_tool` themselves. A case's name becomes part of
// its scratch folder and of its test name, so no two may be alike.
struct StressCase {
    const char* name;
    std::vector<std::string> arguments;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// `StressCase`. Without it, a failing case would be printed as raw bytes.
void PrintTo(const StressCase& test, std::ostream* out) { *out << test.name; }

class StressReport : public testing::TestWithParam<StressCase> {};

// Runs a seeded faulty stress and returns its report.
json stressed_report(const std::vector<std::string>& extra, int expected_status, const std::string& folder,
                    const std::string& seed = "42") {
    std::vector<std::string> arguments{"stress", "--size", "96x40", "--frames", "60", "--fault-rate", "0.4",
                                       "--fault-pixels", "9", "--seed", seed, "--quiet", "--json",
                                       folder + "report.json"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ToolRun run = run_tool(arguments);
    // This cannot be an `ASSERT`: fatal assertions return without a value, so they do not compile
    // in a function that returns one. A wrong status is noted and the report is parsed all the
    // same.
    EXPECT_EQ(run.status, expected_status) << run.out << run.err;
    return json::parse(read_text(folder + "report.json"));
}

// The OpenGL cases need an EGL display; without one they skip with the
// reason, unless KIV_REQUIRE_OPENGL=1 says the machine must have one.
bool uses_opengl(const StressCase& test) {
    // Matches the bare value anywhere in the list, so the case needs no flag of its own.
    return std::find(test.arguments.begin(), test.arguments.end(), "opengl") != test.arguments.end();
}

TEST_P(StressReport, EveryInjectedFaultIsReportedWhereACorrectScanFindsIt) {
    if (uses_opengl(GetParam())) {
        std::string error;
        // A throwaway 8 by 8 renderer shows whether OpenGL works here before the tool is started;
        // `error` then holds the reason for the skip or the failure.
        if (!kiv::make_opengl_renderer(8, 8, error)) {
            // Only the exact value "1" turns the skip into a failure. Unset or set to something
            // else, the case skips.
            if (const char* required = std::getenv("KIV_REQUIRE_OPENGL"); required && std::string(required) == "1")
                FAIL() << error;
            GTEST_SKIP() << error;
        }
    }
    const std::string folder = scratch_folder(std::string("stress_") + GetParam().name);
    const json report = stressed_report(GetParam().arguments, 1, folder);
    const json& summary = report["summary"];
    // Taken from the report and not from the arguments, so the checks follow the settings the tool
    // says it ran with.
    const bool fast = report["settings"]["fast_scan"];
    const unsigned width = report["settings"]["width"];
    EXPECT_EQ(summary["scanner_faults"], 0) << summary["scanner_fault_messages"];
    ASSERT_EQ(report["frames"].size(), 60u);

    // Summed anew from the frames, to be compared with the summary's own figures after the loop.
    std::int64_t injected = 0, visible = 0, faulty_frames = 0;
    for (const json& frame : report["frames"]) {
        SCOPED_TRACE("frame " + frame["frame"].dump());
        injected += frame["injected_pixels"].get<std::int64_t>();
        const std::int64_t expected = frame["expected_artifacts"];
        visible += expected;
        faulty_frames += frame["injected_pixels"].get<int>() > 0 ? 1 : 0;
        // A full scan sees every injected pixel, a fast one only the even ones.
        if (!fast) {
            EXPECT_EQ(expected, frame["injected_pixels"]);
        }
        // In a fast scan a frame may have faults and still expect none, when all of them fall on
        // odd pixels.
        EXPECT_LE(expected, frame["injected_pixels"]);
        const json& first = frame["expected_first"];
        if (expected > 0 && fast) {
            // What must be even is the index in the whole frame: x = 10, y = 3 gives 3 * 96 + 10 =
            // 298.
            EXPECT_EQ((first["y"].get<unsigned>() * width + first["x"].get<unsigned>()) % 2, 0u);
        }
        if (frame.contains("sync")) {
            EXPECT_EQ(frame["sync"]["artifacts"], expected);
            // When nothing is expected, `first` of the sync scan goes unchecked, whereas the async
            // one below is compared on clean frames too.
            if (expected > 0) {
                EXPECT_EQ(frame["sync"]["first"], first);
            }
        }
        if (frame.contains("async")) {
            // The async path says found or not instead of giving a count, so a frame with nine
            // visible faults still adds one. The maximum of 1 checked in the summary follows from
            // this.
            EXPECT_EQ(frame["async"]["found"], expected > 0);
            EXPECT_EQ(frame["async"]["first"], first);
        }
    }
    EXPECT_EQ(summary["injected"]["pixels"], injected);
    EXPECT_EQ(summary["injected"]["frames"], faulty_frames);
    // At a rate of 0.4 about 24 of the 60 frames should be faulty. The bounds are wide, but a rate
    // that is ignored, giving no faulty frames or 60, fails.
    EXPECT_GT(faulty_frames, 10);
    EXPECT_LT(faulty_frames, 50);
    for (const char* path : {"sync", "async"}) {
        // A mode that was not run has null in place of its totals.
        if (summary[path].is_null()) continue;
        SCOPED_TRACE(path);
        const json& totals = summary[path];
        EXPECT_EQ(totals["total_artifacts"], totals["expected_total_artifacts"]);
        EXPECT_EQ(totals["frames_with_artifacts"], totals["expected_frames_with_artifacts"]);
        EXPECT_EQ(totals["scanner_total"], totals["total_artifacts"]);
        EXPECT_EQ(totals["scanner_max"], totals["max_artifacts"]);
    }
    if (!summary["sync"].is_null()) {
        // `visible` counts pixels, so it can be held against the sync total only; the async total
        // counts frames.
        EXPECT_EQ(summary["sync"]["total_artifacts"], visible);
    }
    if (!summary["async"].is_null()) {
        EXPECT_EQ(summary["async"]["max_artifacts"], 1);
        EXPECT_EQ(summary["async_log_lines"], summary["async"]["frames_with_artifacts"]);
    }
}

// The last argument turns `name` into the test name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, StressReport,
    testing::Values(StressCase{"sync_full", {"--mode", "sync"}}, StressCase{"sync_fast", {"--mode", "sync", "--fast"}},
                    StressCase{"async_full", {"--mode", "async"}},
                    StressCase{"async_fast", {"--mode", "async", "--fast"}},
                    StressCase{"both_render_target", {"--mode", "both", "--render-target"}},
                    // Faults drawn on the GPU, found through the real read-back paths.
                    StressCase{"opengl_both", {"--renderer", "opengl", "--mode", "both"}},
                    StressCase{"opengl_render_target_fast",
                               {"--renderer", "opengl", "--mode", "both", "--render-target", "--fast"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three runs share a folder, which works because each report is parsed before the next run
// overwrites it. Only `frames` is compared, so other parts of the report are free to differ.
TEST(Stress, TheSameSeedGivesTheSameFaultsAndAnotherSeedOthers) {
    const std::string folder = scratch_folder("stress_seed");
    const json first = stressed_report({"--mode", "sync"}, 1, folder);
    const json again = stressed_report({"--mode", "sync"}, 1, folder);
    const json other = stressed_report({"--mode", "sync"}, 1, folder, "43");
    EXPECT_EQ(first["frames"], again["frames"]);
    EXPECT_NE(first["frames"], other["frames"]);
}

TEST(Stress, ExitStatusTellsCleanRunsFromFaultyOnes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* verdict;
    };
    const Case cases[] = {
        {"clean run, both modes", {"--fault-rate", "0"}, 0, "result: no artifacts (exit status 0)"},
        {"faulty run, both modes", {"--fault-rate", "1"}, 1, "result: artifacts found (exit status 1)"},
        {"clean run by duration", {"--duration", "0.3", "--fault-rate", "0"}, 0, "result: no artifacts"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"stress", "--size", "64x32", "--frames", "20", "--quiet"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, test.status) << run.out << run.err;
        EXPECT_NE(run.out.find(test.verdict), std::string::npos) << run.out;
        // With `--quiet` nothing may reach stderr, where the progress lines go otherwise.
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST(Stress, WritesTheSummaryTheLogAndTheHeatMap) {
    const std::string folder = scratch_folder("stress_outputs");
    const ToolRun run =
        run_tool({"stress", "--size", "80x48", "--frames", "40", "--fault-rate", "0.5", "--fault-pixels", "5",
                  "--seed", "9", "--log", folder + "host.log", "--heatmap", folder + "heat.png", "--json",
                  folder + "report.json", "--quiet"});
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const json report = json::parse(read_text(folder + "report.json"));
    const auto frames_found = report["summary"]["async"]["frames_with_artifacts"].get<int>();

    // The last text includes its padding, so it fixes the column as well as the count of 0.
    for (const char* line : {"frames scanned", "throughput", "injected", "frames with artifacts", "total artifacts",
                             "maximum in a frame", "first artifact", "scanner faults          0"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    int artifact_lines = 0;
    for (const std::string& line : lines_of(read_text(folder + "host.log")))
        artifact_lines += line.find("*** Artifact found at position: [") != std::string::npos ? 1 : 0;
    // The host log has a line for each frame the async scan found something in, not for each
    // pixel.
    EXPECT_EQ(artifact_lines, frames_found);

    std::string error;
    const auto heat = artifact_scan::load_png(folder + "heat.png", {}, error);
    ASSERT_TRUE(heat) << error;
    EXPECT_EQ(heat->width, 80u);
    EXPECT_EQ(heat->height, 48u);
    // The dimmed frame is dark grey; every pixel a fault hit is drawn with a
    // bright red channel, so the hit pixels are at most the injected ones
    // and at least one frame's.
    std::size_t coloured = 0;
    for (const kiv::vec4u8 pixel : heat->pixels) coloured += pixel.x > 63 ? 1 : 0;
    EXPECT_GE(coloured, 5u);
    // Two frames can hit the same pixel, which colours it once but counts twice as injected, so
    // the picture may show fewer pixels than the report, never more.
    EXPECT_LE(coloured, report["summary"]["injected"]["pixels"].get<std::size_t>());
}

TEST(Stress, ProgressOffATerminalIsPlainLines) {
    // Runs without `--quiet`, and stderr is collected for the test instead of going to a terminal.
    const ToolRun run = run_tool({"stress", "--size", "32x16", "--frames", "20"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = lines_of(run.err);
    // Asserted because `lines.back()` below needs at least one line.
    ASSERT_FALSE(lines.empty());
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("progress: ", 0), 0u) << line;
    EXPECT_NE(lines.back().find("20/20 frames"), std::string::npos) << lines.back();
    // A carriage return redraws a line in place, which would garble a log file.
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

TEST(Stress, AMiscountingScannerIsAScannerFault) {
    for (const char* mode : {"sync", "async"}) {
        SCOPED_TRACE(mode);
        // At a rate of 1 with 3 pixels, the scanner has faults to count wrongly in both modes. Its
        // own fault then decides the status: 3, not the 1 expected of other faulty runs here.
        const ToolRun run = run_tool({"stress", "--plugin", MISCOUNTING_PLUGIN, "--mode", mode, "--size", "32x16",
                                      "--frames", "10", "--fault-rate", "1", "--fault-pixels", "3", "--quiet"});
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_NE(run.out.find("result: scanner fault (exit status 3)"), std::string::npos) << run.out;
    }
}

TEST(Stress, BadUsageIsOneLineAndStatusTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    // The rows range from values refused by themselves to ones that fail against another option or
    // the file system: a 4x4 frame has 16 pixels, so 17 faults cannot fit. Each message is a
    // fragment that stderr must contain.
    const Case cases[] = {
        {"size without x", {"--size", "1280"}, "--size must be WxH"},
        {"size of zero", {"--size", "0x10"}, "--size must be WxH"},
        {"side past the texture limit", {"--size", "16385x1"}, "--size must be WxH"},
        {"more fault pixels than the frame has", {"--size", "4x4", "--fault-pixels", "17"}, "--fault-pixels 17"},
        {"fault rate above 1", {"--fault-rate", "1.5"}, "--fault-rate"},
        {"unknown mode", {"--mode", "sideways"}, "--mode"},
        {"unknown renderer", {"--renderer", "plasma"}, "unknown renderer 'plasma'"},
        {"no plug-in there", {"--plugin", "/nonexistent/plugin.so"}, "cannot load the plug-in module"},
        {"log file in a missing folder", {"--log", "/nonexistent/folder/host.log"}, "cannot open log file"},
        {"unknown option", {"--sparkle"}, "--sparkle"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"stress", "--frames", "2", "--quiet"};
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        // Progress lines would spoil this count, which is why the common arguments include
        // `--quiet`.
        EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
    }
}

TEST(Stress, HelpAndVersionExitZero) {
    // The first entry spells out the vector type, and the bare lists after it rely on that for
    // theirs.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"stress", "--help"}, {"compare", "--help"}, {"--version"}}) {
        const ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(run.out.empty());
    }
    EXPECT_NE(run_tool({"stress", "--help"}).out.find("--fault-rate"), std::string::npos);
    // Compared whole, so that any extra text beside the name, version and newline fails.
    EXPECT_EQ(run_tool({"--version"}).out, std::string("artifact-scan ") + kiv::version_text + "\n");
}

}  // namespace
}  // namespace tool_test
