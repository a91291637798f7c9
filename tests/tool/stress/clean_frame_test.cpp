// SPDX-License-Identifier: MIT
// The clean frame's checks through the built tool, on drivers made wrong by a preloaded library
// (support/fault_shim.cpp) from the first read-back on: its read-backs agreeing, the fresh
// surface, golden runs, devices of one kind compared in a run and across reports by merge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/sha256.h"
#include "png/png_reader.h"
#include "schema_check.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The shim's faults change the middle row of a read-back: 64 pixels from (0, 16).
constexpr int width = 64;
constexpr int height = 32;
// 32 / 2 = 16, so the first wrong pixel the tests expect is (0, 16), and a wrong frame has 64
// wrong pixels, the whole row. Expected positions and counts are built from this and `width`; if
// the picture's size changes, the texts in the tables that spell out 64x32, 64 pixels or (0, 16)
// have to change with it.
constexpr int wrong_row = height / 2;
const std::string size = std::to_string(width) + "x" + std::to_string(height);

// The fault library is not built under the sanitizers; the tests that need
// it skip there.
#ifdef FAULT_SHIM
constexpr const char* fault_shim = FAULT_SHIM;
#else
// A test that wants a fault has to check this for null first: stress() hands it to LD_PRELOAD
// without looking.
constexpr const char* fault_shim = nullptr;
#endif

// What one run of the tool left behind. `report` stays null when the run wrote no report.json, so
// a test asserts the exit status before it looks inside. File names are appended to `folder`
// directly, which therefore has to end in a separator.
struct StressRun {
    ToolRun tool;
    json report;
    std::string folder;

    // Both accessors return references into `report`, so they must not outlive the StressRun. The
    // const operator[] of the JSON library adds nothing: an index past the end or a key that is
    // absent is undefined behaviour, not a null, so check the shape of the report first.
    const json& device(std::size_t index = 0) const { return report["devices"][index]; }
    const json& clean_frame(std::size_t index = 0) const { return device(index)["clean_frame"]; }
};

// A short stress run with its report, events and log, the driver made wrong
// by `fault` (KIV_FAULT_SHIM) when one is given; "FOLDER/" in `extra` stands
// for the run's own folder.
StressRun stress(const std::string& name, const char* fault, std::vector<std::string> extra) {
    // No frame count is set here; callers give `--frames` in `extra`. `name` becomes part of the
    // folder's name, so two runs whose files are both still needed must have different names.
    StressRun run;
    run.folder = scratch_folder("clean_frame_" + name);
    // The marker counts only at the start of an argument and is 7 characters long, so
    // "FOLDER/frames" becomes the folder followed by "frames". Callers need it because the folder
    // is not known until this function has made it. `extra` was passed by value, so the caller's
    // list keeps its markers.
    for (std::string& argument : extra)
        if (argument.rfind("FOLDER/", 0) == 0) argument = run.folder + argument.substr(7);
    // Declared at function scope so that both variables are still set when run_tool starts the
    // tool below; inside the `if` they would be gone by then. Left empty, they leave the
    // environment alone for a run without a fault.
    std::optional<kiv_test::ScopedEnvironment> preload;
    std::optional<kiv_test::ScopedEnvironment> chosen;
    if (fault != nullptr) {
        preload.emplace("LD_PRELOAD", fault_shim);
        chosen.emplace("KIV_FAULT_SHIM", fault);
    }
    std::vector<std::string> arguments = {"stress", "--size", size, "--quiet", "--json", run.folder + "report.json",
                                          "--events", run.folder + "events.jsonl", "--log", run.folder + "host.log"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    run.tool = run_tool(arguments);
    // A refused run may leave no report, and that is not an error here: the caller judges by the
    // exit status and finds `report` null.
    if (fs::exists(run.folder + "report.json")) run.report = json::parse(read_text(run.folder + "report.json"));
    return run;
}

// Compared as a whole object, so a position in the report with one more or one fewer key than
// these three fails the test too.
json frame_position(std::uint64_t frame, int x, int y) { return {{"frame", frame}, {"x", x}, {"y", y}}; }

// The fingerprint of a picture the run saved, worked out here from its pixels.
std::string sha256_of_png(const std::string& path) {
    std::string error;
    const auto image = artifact_scan::load_png(path, artifact_scan::PngLimits{}, error);
    // The reader's error text is returned in place of a digest. It cannot equal a digest of 64 hex
    // digits, so the caller's comparison fails and prints why the picture could not be read.
    if (!image) return error;
    // The hash covers the decoded pixels, not the bytes of the PNG file, so compression and
    // metadata have no effect on it. For a 64x32 picture that is 2048 pixels times the size of
    // one.
    return artifact_scan::sha256_hex(image->pixels.data(), image->pixels.size() * sizeof(kiv::vec4u8));
}

// The sound device's clean frame, from a run without a fault.
const std::string& sound_sha256() {
    // A function-local static: the reference run is made at the first call and its result shared
    // by the later calls in the same process. One frame is enough, since the clean frame is drawn
    // before the scanned ones.
    static const std::string sha256 = [] {
        const StressRun run = stress("sound_reference", nullptr, {"--frames", "1"});
        // An empty string means the reference run wrote no report. Callers assert on that, so the
        // failure shows in the test that asked.
        return run.report.is_null() ? std::string() : run.clean_frame()["sha256"].get<std::string>();
    }();
    return sha256;
}

// One row of the table: the fault to run with and the figures expected in the report, events, log
// and metrics. The figures depend on each other. With "sw-glitch:1" one read-back of the first
// take is wrong, so that take disagrees and a second is drawn: takes 2, disagreeing_takes 1, and
// frame 0 is the one GPU error although all 4 frames are then scanned and found right.
struct SingleRunCase {
    const char* name;
    const char* fault;
    std::vector<std::string> extra;
    int status;
    // 0 when the takes never agree: without a clean frame there is nothing to judge a frame
    // against, so none is scanned, yet the run still ends as "completed".
    std::uint64_t frames_scanned;
    std::vector<std::uint64_t> gpu_frames;  // exactly these, in order
    json first;                             // the first GPU error, or null
    // The clean frame is drawn up to 3 times, until the two read-backs of one take agree. Three
    // disagreeing takes out of three leave no clean frame and no fingerprint.
    std::uint32_t takes;
    std::uint32_t disagreeing_takes;
    // The table expects 1 in a run of 4 frames, 2 in a run of 130, and 0 when there is no clean
    // frame to compare a surface with.
    std::uint64_t fresh_surfaces;
    // How the fingerprint relates to that of a run without a fault: the same, present but
    // different, or null. `wrong` with exit status 0 is a valid pair: a picture that is wrong the
    // same way every time agrees with itself.
    enum class Sha { sound, wrong, none } sha;
    const char* evidence_read_back;  // of the first frame kept, or null for none kept
    const char* result;              // part of the device's verdict
    const char* logged;              // part of the host log
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const SingleRunCase& test, std::ostream* out) { *out << test.name; }

class CleanFrameRun : public testing::TestWithParam<SingleRunCase> {};

TEST_P(CleanFrameRun, IsJudgedWithTrueFigures) {
    if (fault_shim == nullptr) GTEST_SKIP() << "the fault shim is not built here (sanitizer builds, no GL or Vulkan)";
    const SingleRunCase& test = GetParam();
    // Has to come before the checks on the fingerprint: against an empty reference, the
    // `Sha::wrong` case would pass for any digest at all.
    ASSERT_FALSE(sound_sha256().empty());
    std::vector<std::string> extra = test.extra;
    // Added to each case, so that a run without wrong frames is also shown to save no evidence
    // although it was asked to save frames.
    extra.insert(extra.end(), {"--save-frames", "FOLDER/frames", "--prometheus", "FOLDER/metrics.prom"});
    const StressRun run = stress(test.name, test.fault, extra);
    // Fatal, unlike most checks below: after an unexpected exit there may be no report, and the
    // lookups that follow need one.
    ASSERT_EQ(run.tool.status, test.status) << run.tool.out << run.tool.err;
    expect_valid_outputs({run.folder + "report.json", run.folder + "events.jsonl"});
    const json& device = run.device();
    EXPECT_EQ(run.report["verdict"]["exit_status"], test.status);
    EXPECT_EQ(device["verdict"]["exit_status"], test.status);
    EXPECT_NE(device["verdict"]["result"].get<std::string>().find(test.result), std::string::npos) << device["verdict"];
    EXPECT_EQ(device["run"]["ended"], "completed");
    EXPECT_EQ(device["run"]["frames_scanned"], test.frames_scanned);
    EXPECT_EQ(device["gpu_errors"]["first_frames"], json(test.gpu_frames));
    // The list of first frames alone could have been cut short; with the count equal to its
    // length, it is known to hold every wrong frame.
    EXPECT_EQ(device["gpu_errors"]["frames"], test.gpu_frames.size());
    EXPECT_EQ(device["gpu_errors"]["pixels"], test.gpu_frames.size() * width) << "one row a frame";
    EXPECT_EQ(device["gpu_errors"]["first"], test.first);
    // A wrong picture from the driver has to be blamed on the GPU and not on a scanner, whichever
    // read-back it shows up in.
    EXPECT_EQ(device["scanner_faults"]["count"], 0) << device["scanner_faults"];

    const json& clean = run.clean_frame();
    EXPECT_EQ(clean["takes"], test.takes);
    EXPECT_EQ(clean["disagreeing_takes"], test.disagreeing_takes);
    // Not summed over the takes: with 3 disagreeing takes the figure is still 64, not 192, because
    // the same row is wrong in each.
    EXPECT_EQ(clean["disagreeing_pixels"], test.disagreeing_takes > 0 ? width : 0);
    EXPECT_EQ(clean["fresh_surfaces"], test.fresh_surfaces);
    // The whole object is compared, so a field added to the kind has to be added here as well.
    // Devices are compared with each other only within one kind, so a field that varied between
    // equal devices would keep them apart.
    EXPECT_EQ(clean["kind"], (json{{"api", "software"}, {"name", "kiv_x32 software rasteriser"}, {"version", nullptr},
                                  {"driver", nullptr}, {"width", width}, {"height", height}, {"render_target", false},
                                  {"scene", "drawn stress scene"}}));
    switch (test.sha) {
        case SingleRunCase::Sha::sound: EXPECT_EQ(clean["sha256"], sound_sha256()); break;
        case SingleRunCase::Sha::wrong:
            EXPECT_TRUE(clean["sha256"].is_string());
            EXPECT_NE(clean["sha256"], sound_sha256());
            break;
        case SingleRunCase::Sha::none: EXPECT_TRUE(clean["sha256"].is_null()); break;
    }
    if (clean["sha256"].is_string()) {
        // The picture saved is the frame the fingerprint names.
        ASSERT_TRUE(clean["file"].is_string()) << clean;
        // Hashed again from the saved file, so a picture of another take, or one changed while
        // being saved, would not match.
        EXPECT_EQ(sha256_of_png(clean["file"]), clean["sha256"]);
    } else {
        EXPECT_TRUE(clean["file"].is_null());
    }

    const json& evidence = device["evidence"];
    // Null also covers the run that is wrong from its first read-back: no frame differs from its
    // own clean frame, so there is nothing to keep.
    if (test.evidence_read_back == nullptr) {
        EXPECT_TRUE(evidence.empty()) << evidence;
    } else {
        ASSERT_FALSE(evidence.empty());
        EXPECT_EQ(evidence[0]["frame"], test.gpu_frames.front());
        EXPECT_EQ(evidence[0]["read_back"], test.evidence_read_back);
        EXPECT_EQ(evidence[0]["gpu_error_pixels"], width);
        // A second opinion on the report's count: the tool compares the two saved pictures afresh
        // and exits with 1 because they differ. 64 differing pixels then mean that saving changed
        // no other pixel.
        const ToolRun compared = run_tool({"compare", evidence[0]["reference_file"], evidence[0]["frame_file"], "--json"});
        ASSERT_EQ(compared.status, 1) << compared.err;
        EXPECT_EQ(json::parse(compared.out)["differing_pixels"], width) << "the row, and nothing else";
    }
    if (test.logged != nullptr) {
        const std::string log = read_text(run.folder + "host.log");
        EXPECT_NE(log.find(test.logged), std::string::npos) << log;
    }

    // The start record names the kind, the end record the fingerprint, the
    // metrics' info series its label.
    json start, end;
    // A record that never appears leaves its variable null. The lookups below then yield null as
    // well, and the comparisons fail instead of passing unnoticed.
    for (const std::string& line : lines_of(read_text(run.folder + "events.jsonl"))) {
        const json event = json::parse(line);
        if (event["event"] == "start") start = event;
        if (event["event"] == "end") end = event;
    }
    EXPECT_EQ(start["clean_frame"]["kind"], clean["kind"]);
    // The end record carries the same object as the report, field for field, so a field added to
    // one has to be added to the other.
    EXPECT_EQ(end["clean_frame"], clean);
    EXPECT_EQ(end["exit_status"], test.status);
    const std::string metrics = read_text(run.folder + "metrics.prom");
    // Without a fingerprint the label is still expected, with an empty value. The closing quote is
    // part of the text searched for, so the empty label cannot match a series that carries a
    // digest.
    const std::string label = "clean_frame_sha256=\"" + (clean["sha256"].is_string() ? clean["sha256"].get<std::string>() : "") + "\"";
    EXPECT_NE(metrics.find(label), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("artifact_scan_verdict_status{host=\"" + run.report["host"]["name"].get<std::string>() +
                           "\",device=\"software\"} " + std::to_string(test.status)),
              std::string::npos)
        << metrics;
    expect_promtool_accepts(run.folder + "metrics.prom");
}

using Sha = SingleRunCase::Sha;

// Read-back numbers in --mode both: the clean frame's two come first (a
// second draw's two after them when they disagree), then the scanners'.
const SingleRunCase single_run_cases[] = {
    {"sound_device_draws_two_fresh_surfaces_in_130_frames", nullptr, {"--frames", "130"}, 0, 130, {}, nullptr, 1, 0, 2,
     Sha::sound, nullptr, "no wrong frames", "clean frame: sha256 "},
    {"one_glitch_of_the_clean_frame_is_one_gpu_error_not_a_permanent_one", "sw-glitch:1", {"--frames", "4"}, 1, 4, {0},
     frame_position(0, 0, wrong_row), 2, 1, 1, Sha::sound, "clean frame", "GPU errors found",
     "the clean frame's read-backs disagree: 64 pixels, first at (0, 16); drawing it again (take 2 of 3)"},
    {"a_clean_frame_that_never_reads_back_the_same_is_a_gpu_error", "sw-flaky:2", {"--frames", "4"}, 1, 0, {0},
     frame_position(0, 0, wrong_row), 3, 3, 0, Sha::none, "clean frame",
     "the clean frame's read-backs never agreed in 3 takes", "no frame can be judged against it"},
    {"a_fault_tied_to_the_framebuffer_shows_in_the_fresh_surface", "sw-corrupt-framebuffer:1", {"--frames", "4"}, 1, 4,
     {1}, frame_position(1, 0, wrong_row), 1, 0, 1, Sha::wrong, "fresh surface", "GPU errors found",
     "(read back by fresh surface)"},
    // Wrong the same way in every read-back, of every surface, from the
    // first on: alone, no check of a run can tell; merge and --golden can.
    {"wrong_everywhere_from_the_first_read_back_passes_a_run_alone", "sw-corrupt-row:1", {"--frames", "4"}, 0, 4, {},
     nullptr, 1, 0, 1, Sha::wrong, nullptr, "no wrong frames", nullptr},
};

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates. They also name the run's folder. The other tables have free
// text for names because they use it only in traces.
INSTANTIATE_TEST_SUITE_P(Cases, CleanFrameRun, testing::ValuesIn(single_run_cases),
                         [](const testing::TestParamInfo<SingleRunCase>& info) { return std::string(info.param.name); });

// Reports of sound runs on hosts "a" and "b" and of a wrong one on "c", for
// merge and --golden; `wrong` adds the fault to the run.
std::string report_of(const std::string& host, bool wrong, std::vector<std::string> extra = {}) {
    // The host also names the run's folder, so reports used together need different hosts; with
    // the same one, the later run would write to the earlier one's paths.
    extra.insert(extra.end(), {"--frames", "3", "--host", host});
    const StressRun run = stress("host_" + host, wrong ? "sw-corrupt-row:1" : nullptr, extra);
    // 0 is expected with the fault too: the picture is wrong in every read-back alike, so the run
    // alone sees no difference. That is what leaves something for merge to find.
    EXPECT_EQ(run.tool.status, 0) << run.tool.err;
    return run.folder + "report.json";
}

// A clean frame is right here when more than half of the devices of its kind hold it. With a, b
// and c, two of three hold the same one: c differs from 2 and is flagged, a and b differ from 1
// and are not. With only a and c, each frame is held by 1 of 2, which is no majority, so both are
// flagged.
TEST(CleanFrameMerge, NamesEveryDeviceOutsideItsKindsMajority) {
    if (fault_shim == nullptr) GTEST_SKIP() << "the fault shim is not built here";
    const std::string a = report_of("a", false);
    const std::string b = report_of("b", false);
    const std::string c = report_of("c", true);
    // The same software device, but drawing to a render target, which is part of the kind. Merged
    // with c it is therefore no peer, and c passes although its picture is wrong.
    const std::string other_kind = report_of("d", false, {"--render-target"});
    // `agrees` and `differing` are separate: in the merge of three, a agrees with the majority and
    // still has 1 device that differs from it. A device alone of its kind counts as agreeing, with
    // 1 device and 0 differing.
    struct Expected {
        const char* host;
        int status;
        bool agrees;
        int devices;    // of its kind, itself included
        int differing;  // of them
    };
    const struct {
        const char* name;
        std::vector<std::string> reports;
        int status;
        std::vector<Expected> devices;
        // Null in the rows where no device is flagged. It is read only when `agrees` is false, so
        // a row with a flagged device must give a text.
        const char* result;  // part of the flagged devices' result
    } cases[] = {
        {"two sound and one wrong: the wrong one", {a, b, c}, 1,
         {{"a", 0, true, 3, 1}, {"b", 0, true, 3, 1}, {"c", 1, false, 3, 2}},
         "its clean frame differs from 2 of 3 devices of its kind"},
        {"one sound and one wrong: no majority, both", {a, c}, 1, {{"a", 1, false, 2, 1}, {"c", 1, false, 2, 1}},
         "its clean frame differs from 1 of 2 devices of its kind, and no clean frame is held by a majority of them"},
        {"two sound agree", {a, b}, 0, {{"a", 0, true, 2, 0}, {"b", 0, true, 2, 0}}, nullptr},
        {"alone of its kind: not judged", {c, other_kind}, 0, {{"c", 0, true, 1, 0}, {"d", 0, true, 1, 0}}, nullptr},
    };
    const std::string folder = scratch_folder("clean_frame_merge");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments = {"merge"};
        arguments.insert(arguments.end(), test.reports.begin(), test.reports.end());
        // merge runs twice on the same reports, first for the table it prints and then with
        // `--json`. Both runs have to end with the same status.
        const ToolRun table = run_tool(arguments);
        EXPECT_EQ(table.status, test.status) << table.out << table.err;
        arguments.insert(arguments.end(), {"--json", folder + "merged.json"});
        ASSERT_EQ(run_tool(arguments).status, test.status);
        expect_valid_outputs({folder + "merged.json"});
        const json merged = json::parse(read_text(folder + "merged.json"));
        EXPECT_EQ(merged["verdict"]["exit_status"], test.status);
        // With the count equal and each expected host found below, the merged report holds no
        // further device. It is fatal because the lookup by host relies on the list being there.
        ASSERT_EQ(merged["devices"].size(), test.devices.size());
        for (const Expected& expected : test.devices) {
            SCOPED_TRACE(expected.host);
            // Looked up by host, so the test does not depend on the order in which merge lists the
            // devices. The pointer leads into `merged`, which is const and outlives it.
            const json* device = nullptr;
            for (const json& entry : merged["devices"])
                if (entry["host"] == expected.host) device = &entry;
            ASSERT_NE(device, nullptr);
            EXPECT_EQ((*device)["exit_status"], expected.status);
            const json& clean = (*device)["clean_frame"];
            EXPECT_EQ(clean["agrees"], expected.agrees);
            EXPECT_EQ(clean["devices_of_its_kind"], expected.devices);
            EXPECT_EQ(clean["differing"], expected.differing);
            const std::string result = (*device)["result"];
            if (!expected.agrees) {
                EXPECT_NE(result.find(test.result), std::string::npos) << result;
                EXPECT_EQ((*device)["kind"], "gpu_errors");
                EXPECT_NE(table.out.find(test.result), std::string::npos) << table.out;
            } else {
                // A sound device next to a wrong one must not carry the message, even though its
                // own `differing` is 1.
                EXPECT_EQ(result.find("clean frame differs"), std::string::npos) << result;
            }
        }
    }
}

TEST(CleanFrameGolden, JudgesTheRunByTheTrustedRunsCleanFrame) {
    if (fault_shim == nullptr) GTEST_SKIP() << "the fault shim is not built here";
    // The trusted run keeps its clean frame; a copy of its report alone has
    // only the fingerprint.
    const std::string folder = scratch_folder("clean_frame_golden");
    const std::string kept = folder + "kept/";
    fs::create_directories(kept);
    ASSERT_EQ(run_tool({"stress", "--size", size, "--frames", "2", "--quiet", "--json", kept + "report.json",
                        "--save-frames", kept + "frames"})
                  .status,
              0);
    const std::string alone = folder + "alone/";
    fs::create_directories(alone);
    fs::copy_file(kept + "report.json", alone + "report.json");
    const std::string trusted_sha = json::parse(read_text(kept + "report.json"))["devices"][0]["clean_frame"]["sha256"];
    // The golden run scanned 2 frames and the reference run 1, so this also shows that the
    // fingerprint does not depend on the length of the run.
    ASSERT_EQ(trusted_sha, sound_sha256());

    // A run of 3 frames can have 4 wrong ones: the clean frame counts as frame 0 and the scanned
    // ones are 1 to 3. Judged by the golden picture, all of them are wrong, hence `frames + 1`,
    // with 4 x 64 = 256 pixels.
    constexpr std::uint64_t frames = 3;
    const struct {
        const char* name;
        const char* fault;
        std::string report;
        int status;
        bool agrees;
        // Null means that no pixels were compared, either because the fingerprints are equal or
        // because the golden run left no picture to compare with.
        json differing_pixels;
        std::uint64_t gpu_frames;  // frames 0 to this less one
        const char* result;
    } cases[] = {
        {"the same device agrees", nullptr, kept + "report.json", 0, true, nullptr, 0, "no wrong frames"},
        {"wrong from frame 0, every frame judged by the trusted picture", "sw-corrupt-row:1", kept + "report.json", 1,
         false, width, frames + 1, "its clean frame differs from the golden run's"},
        {"wrong from frame 0, the trusted run kept no picture", "sw-corrupt-row:1", alone + "report.json", 1, false,
         nullptr, 0, "its clean frame differs from the golden run's"},
    };
    int index = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Numbered, as the names in this table have spaces and commas and would make awkward
        // folder names.
        const StressRun run = stress("golden_" + std::to_string(index++), test.fault,
                                     {"--frames", std::to_string(frames), "--golden", test.report});
        ASSERT_EQ(run.tool.status, test.status) << run.tool.out << run.tool.err;
        expect_valid_outputs({run.folder + "report.json", run.folder + "events.jsonl"});
        EXPECT_EQ(run.report["settings"]["golden"], test.report);
        const json& comparison = run.clean_frame()["golden"];
        EXPECT_EQ(comparison["sha256"], trusted_sha);
        EXPECT_EQ(comparison["agrees"], test.agrees);
        EXPECT_EQ(comparison["differing_pixels"], test.differing_pixels);
        // The first position is null exactly when the number of differing pixels is, and otherwise
        // (0, 16).
        const json first = test.differing_pixels.is_null() ? json(nullptr) : json{{"x", 0}, {"y", wrong_row}};
        EXPECT_EQ(comparison["first"], first);
        const json& errors = run.device()["gpu_errors"];
        // Without the golden picture no single frame can be called wrong, so 0 frames are expected
        // here while the exit status is 1: the differing fingerprint alone fails the run.
        EXPECT_EQ(errors["frames"], test.gpu_frames);
        EXPECT_EQ(errors["pixels"], test.gpu_frames * width);
        EXPECT_EQ(errors["first"], test.gpu_frames > 0 ? frame_position(0, 0, wrong_row) : json(nullptr));
        EXPECT_EQ(run.device()["scanner_faults"]["count"], 0);
        EXPECT_NE(run.device()["verdict"]["result"].get<std::string>().find(test.result), std::string::npos)
            << run.device()["verdict"];
    }

    // With the trusted picture, the difference is kept as for any GPU error.
    const StressRun saved = stress("golden_saved", "sw-corrupt-row:1",
                                   {"--frames", "1", "--golden", kept + "report.json", "--save-frames", "FOLDER/frames"});
    ASSERT_EQ(saved.tool.status, 1) << saved.tool.err;
    const json& evidence = saved.device()["evidence"];
    ASSERT_FALSE(evidence.empty());
    EXPECT_EQ(evidence[0]["frame"], 0);
    EXPECT_EQ(evidence[0]["read_back"], "clean frame");
    EXPECT_EQ(evidence[0]["differing_pixels"], width);
    // In a run without `--golden` the reference would be this run's own clean frame. Here that is
    // the wrong picture, so the two hashes show which side each file came from.
    EXPECT_EQ(sha256_of_png(evidence[0]["reference_file"]), trusted_sha) << "the reference is the trusted frame";
    EXPECT_EQ(sha256_of_png(evidence[0]["frame_file"]), saved.clean_frame()["sha256"]) << "the frame is this one's";
    const ToolRun diff = run_tool({"compare", evidence[0]["reference_file"], evidence[0]["diff_file"], "--json"});
    // 1 means that the diff picture could be read and differs from the reference, so it is not
    // just a copy of it.
    EXPECT_EQ(diff.status, 1);
}

// Needs no fault library: the runs are sound and the reports are spoilt by hand. The cases cover a
// golden report of another kind, one with a missing or malformed fingerprint, one that does not
// exist, and outputs that would land on the golden run's own files.
TEST(CleanFrameGolden, RefusesAReportItCannotJudgeByBeforeTheFirstFrame) {
    const std::string folder = scratch_folder("clean_frame_golden_refusals");
    ASSERT_EQ(run_tool({"stress", "--size", size, "--frames", "1", "--quiet", "--json", folder + "trusted.json",
                        "--save-frames", folder + "frames"})
                  .status,
              0);
    json without = json::parse(read_text(folder + "trusted.json"));
    without["devices"][0].erase("clean_frame");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool reads it.
    std::ofstream(folder + "older.json") << without.dump();
    json broken = json::parse(read_text(folder + "trusted.json"));
    broken["devices"][0]["clean_frame"]["sha256"] = "not a digest";
    std::ofstream(folder + "broken.json") << broken.dump();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"another frame size", {"--size", "64x30", "--golden", folder + "trusted.json"},
         "its clean frames are of another kind (64x32 framebuffer, drawn stress scene) than software draws here "
         "(64x30 framebuffer, drawn stress scene)"},
        {"another surface", {"--render-target", "--golden", folder + "trusted.json"}, "64x32 render target"},
        {"no fingerprint", {"--golden", folder + "older.json"}, "no device in it has a clean frame fingerprint"},
        {"a broken fingerprint", {"--golden", folder + "broken.json"}, "devices[0].clean_frame.sha256: not 64"},
        {"not there", {"--golden", folder + "missing.json"}, "--golden " + folder + "missing.json: no such file"},
        {"written over by --json", {"--golden", folder + "trusted.json", "--json", folder + "trusted.json"},
         "would overwrite the input"},
        {"its picture written over by --save-frames", {"--golden", folder + "trusted.json", "--save-frames", folder + "frames"},
         "would write over its clean frame"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments = {"stress", "--size", size, "--frames", "1", "--quiet"};
        // Placed after the defaults, so a case that gives `--size` again relies on the last one
        // winning; the 64x30 in its expected message shows that it does.
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = run_tool(arguments);
        expect_refused(run, test.message);
        EXPECT_TRUE(run.out.empty()) << "refused before the first frame: " << run.out;
    }
    // Checked once, after all the cases, because the last two name the golden report and its
    // picture folder as outputs. A refusal that came too late would have touched them.
    EXPECT_EQ(sha256_of_png(folder + "frames/clean-frame.png"),
              json::parse(read_text(folder + "trusted.json"))["devices"][0]["clean_frame"]["sha256"])
        << "the trusted picture is as it was";
}

// Whether the device and driver match is known once each device is made:
// one of another kind is not tested, and says why, before it draws a frame.
TEST(CleanFrameGolden, ADeviceOfAnotherKindThanTheTrustedOnesIsNotTested) {
    // A skip or a fatal failure inside a helper only leaves the helper, so the test has to ask for
    // it and return by itself. The second call is left out when the first has already skipped.
    skip_without_gpu("opengl");
    if (!testing::Test::IsSkipped()) skip_without_gpu("vulkan");
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    const StressRun trusted = stress("golden_vulkan", nullptr, {"--renderer", "vulkan", "--frames", "1"});
    ASSERT_EQ(trusted.tool.status, 0) << trusted.tool.err;
    const StressRun run = stress("golden_opengl_by_vulkan", nullptr,
                                 {"--renderer", "opengl", "--frames", "1", "--golden", trusted.folder + "report.json"});
    // 2 stands apart from 0 and 1: the device was neither passed nor found wrong, because it was
    // not tested.
    EXPECT_EQ(run.tool.status, 2) << run.tool.out << run.tool.err;
    const json& device = run.device();
    // The device keeps its entry in the report, with no frames and the reason in `start_error`,
    // and the same reason goes to the error output.
    EXPECT_EQ(device["run"]["ended"], "not started");
    EXPECT_EQ(device["run"]["frames_scanned"], 0);
    const std::string why = device["start_error"];
    EXPECT_NE(why.find("holds no clean frame of this device's kind (OpenGL \""), std::string::npos) << why;
    EXPECT_NE(run.tool.err.find("could not be tested: --golden"), std::string::npos) << run.tool.err;
}

// The page shows the clean frame; the page and merge refuse a report whose
// clean frame breaks the rules, naming the field, as for any other field.
TEST(CleanFrameReport, IsShownOnThePageAndReadAsHostileInput) {
    const std::string folder = scratch_folder("clean_frame_report");
    ASSERT_EQ(run_tool({"stress", "--size", size, "--frames", "1", "--quiet", "--json", folder + "report.json"}).status, 0);
    const json report = json::parse(read_text(folder + "report.json"));
    const std::string sha256 = report["devices"][0]["clean_frame"]["sha256"];
    ASSERT_EQ(run_tool({"report", folder + "report.json", "--html", folder + "page.html"}).status, 0);
    const std::string page = read_text(folder + "page.html");
    EXPECT_NE(page.find("sha256 " + sha256), std::string::npos);
    EXPECT_NE(page.find("64x32 framebuffer, drawn stress scene"), std::string::npos);

    const struct {
        const char* name;
        // A JSON pointer from the root of the report. The message names the same field in dotted
        // form, so "/devices/0/clean_frame/kind/width" becomes
        // "devices[0].clean_frame.kind.width".
        const char* pointer;  // the field spoilt
        json value;
        const char* message;
    } cases[] = {
        {"a width of 0", "/devices/0/clean_frame/kind/width", 0,
         "devices[0].clean_frame.kind.width: not an integer from 1 to 16384"},
        {"a digest that is a number", "/devices/0/clean_frame/sha256", 7, "devices[0].clean_frame.sha256: not a string"},
        {"a digest that is not one", "/devices/0/clean_frame/sha256", "abc",
         "devices[0].clean_frame.sha256: not 64 lower-case hex digits"},
        {"peers that are a list", "/devices/0/clean_frame/peers", json::array(),
         "devices[0].clean_frame.peers: not an object or null"},
        {"a golden run without its host", "/devices/0/clean_frame/golden", json{{"agrees", true}},
         "devices[0].clean_frame.golden.host: missing"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh copy for each case, so that exactly one field is wrong and the message can only
        // be about that one.
        json broken = report;
        broken[json::json_pointer(test.pointer)] = test.value;
        const std::string path = folder + "broken.json";
        std::ofstream(path) << broken.dump();
        // Both commands get the same file and the same expected message, so the two have to apply
        // the same rules to a report and word the refusal alike.
        expect_refused(run_tool({"report", path, "--html", folder + "broken.html"}), test.message);
        expect_refused(run_tool({"merge", path}), test.message);
    }
}

// Two OpenGL devices of one kind (the one the renderer chooses and the same
// one by number) in one run, one made wrong from its first read-back.
TEST(CleanFrameInOneRun, DevicesOfOneKindThatDisagreeAreBothFlagged) {
    if (fault_shim == nullptr) GTEST_SKIP() << "the fault shim is not built here";
    skip_without_gpu("opengl");
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    const struct {
        const char* name;
        // The part after the count names the device, so of the two only "opengl:0" is made wrong;
        // "opengl" draws as usual.
        const char* fault;
        int status;
        bool agree;
        int differing;
    } cases[] = {
        {"one wrong from frame 0: a tie, both flagged", "corrupt-row:1:opengl:0", 1, false, 1},
        {"both sound: both agree", nullptr, 0, true, 0},
    };
    int index = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string name = "one_run_" + std::to_string(index++);
        const std::string metrics = scratch_folder("clean_frame_" + name + "_metrics") + "metrics.prom";
        const StressRun run =
            stress(name, test.fault, {"--device", "opengl,opengl:0", "--frames", "3", "--prometheus", metrics});
        ASSERT_EQ(run.tool.status, test.status) << run.tool.out << run.tool.err;
        expect_valid_outputs({run.folder + "report.json", run.folder + "events.jsonl"});
        EXPECT_EQ(run.report["verdict"]["exit_status"], test.status);
        // Fatal because the accessors are called with index 1 below, which must exist.
        ASSERT_EQ(run.report["devices"].size(), 2u);
        EXPECT_EQ(run.clean_frame(0)["kind"], run.clean_frame(1)["kind"]);
        EXPECT_EQ(run.clean_frame(0)["sha256"] == run.clean_frame(1)["sha256"], test.agree);
        for (std::size_t device = 0; device < 2; ++device) {
            SCOPED_TRACE(run.device(device)["id"].get<std::string>());
            // `devices` counts the device itself and `differing` does not, so in a tie each has 2
            // and 1. Two devices either agree or tie, which is why one flag serves for both
            // `majority` and `agrees`.
            EXPECT_EQ(run.clean_frame(device)["peers"],
                      (json{{"devices", 2}, {"differing", test.differing}, {"majority", test.agree}, {"agrees", test.agree}}));
            EXPECT_EQ(run.device(device)["verdict"]["exit_status"], test.status);
            // Holds for the wrong device as well: its frames match its own wrong clean frame. Its
            // exit status of 1 comes from the comparison with its peer alone.
            EXPECT_EQ(run.device(device)["gpu_errors"]["frames"], 0) << "no frame differs from its own clean frame";
            const std::string verdict_line = "artifact_scan_verdict_status{host=\"" +
                                             run.report["host"]["name"].get<std::string>() + "\",device=\"" +
                                             run.device(device)["id"].get<std::string>() + "\"} " +
                                             std::to_string(test.status);
            EXPECT_NE(read_text(metrics).find(verdict_line), std::string::npos) << read_text(metrics);
        }
        const std::string result = run.report["verdict"]["result"];
        // In a tie the run's verdict has to name both devices, since nothing tells which of them
        // is the wrong one.
        EXPECT_NE(result.find(test.agree ? "no GPU tested" : "GPU errors on opengl, opengl:0"), std::string::npos)
            << result;
    }
}

}  // namespace
}  // namespace tool_test
