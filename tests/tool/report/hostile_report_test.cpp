// SPDX-License-Identifier: MIT
// Reports from other machines and shared folders, as hostile as they come,
// through `report` and `merge`: each one ends with 0 or with one line and
// status 2, in bounded time, and the page embeds nothing from outside the
// report's folder and nothing but pixels from within it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "png_fixture.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The tool, killed if it runs past `limit`: a hang shows as a failure, not
// as a test that never ends.
ToolRun run_bounded(const std::vector<std::string>& arguments, std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The tool is a separate process, so this thread can block in wait() while a second thread
    // holds the clock.
    RunningTool tool = start_tool(arguments);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // The watchdog sleeps until `done` is set or `limit` has passed. wait_for returns the
    // predicate's last value, so a spurious wakeup goes back to sleep, and SIGKILL is sent only if
    // `done` is still false when the time is up.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, limit, [&] { return done; })) tool.send(SIGKILL);
    });
    // Returns once the tool has ended, by itself or by the watchdog's signal, so `limit` bounds
    // how long a test can block here.
    ToolRun run = tool.wait();
    {
        // The flag changes under the mutex. Set without it, it could change between the watchdog's
        // look at the predicate and its sleep; the notification would be lost and the join below
        // would last for the rest of `limit`.
        const std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_one();
    // The thread holds references to this function's locals, so it must end before they do;
    // destroying a std::thread that is still joinable would also terminate the test program.
    watchdog.join();
    return run;
}

// The stream is a temporary: it is flushed and closed at the end of the statement, before a tool
// started afterwards reads the file.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One real `stress` run serves the whole suite. The tests copy *base_ and edit the copy, so no
// test sees another's changes and their order does not matter.
class HostileReport : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new std::string(scratch_folder("hostile_report"));
        // The fault rate together with --save-injected fills the evidence array that the tests
        // edit, and the small size and few frames keep the run short.
        const ToolRun made = run_tool({"stress", "--device", "software", "--size", "32x16", "--frames", "8", "--quiet",
                                       "--fault-rate", "0.5", "--save-frames", *folder_ + "frames", "--save-injected",
                                       "--heatmap", *folder_ + "heat.png", "--json", *folder_ + "base.json"});
        ASSERT_EQ(made.status, 0) << made.err;
        base_ = new json(json::parse(read_text(*folder_ + "base.json")));
    }
    static void TearDownTestSuite() {
        delete base_;
        delete folder_;
    }

    static std::string* folder_;
    static json* base_;
};

std::string* HostileReport::folder_ = nullptr;
json* HostileReport::base_ = nullptr;

TEST_F(HostileReport, EachEndsCleanlyOrWithOneLineAndStatusTwo) {
    // A precondition of the cases that edit evidence[0]: with an empty array they would no longer
    // be changing an entry of a real report.
    ASSERT_FALSE(base_->at("devices")[0]["evidence"].empty()) << "the base report keeps frames";
    const std::string folder = *folder_;
    struct Case {
        const char* name;
        // A function rather than a string, so a changed report is copied and dumped only when its
        // case runs.
        std::function<std::string()> text;  // the report's whole text
        int status;                         // of `report` and of `merge`: 0 or 2
        const char* message;                // on stderr when 2
    };
    // Turns an edit into a producer of report text. Each call starts from a fresh copy of the base
    // report, so a case differs from an accepted report by its own edit alone. The edit is
    // captured by value because the temporary passed in is gone by the time the producer runs.
    const auto changed = [](std::function<void(json&)> change) {
        return [change] {
            json report = *base_;
            change(report);
            return report.dump();
        };
    };
    const auto interval = [](const char* key, json value) {
        return [key, value](json& report) { report["devices"][0]["intervals"][0][key] = value; };
    };
    // For text that must reach the tool as it stands: 1e400 fits no double and so cannot be put
    // into a json value and dumped.
    const auto raw = [](std::string text) { return [text] { return text; }; };
    // The deep texts are assembled as plain strings, so this test process itself never has to
    // build, dump or destroy a value nested 100,000 levels deep.
    const std::string deep_arrays = std::string(100000, '[') + std::string(100000, ']');
    std::string deep_objects;
    for (int level = 0; level < 100000; ++level) deep_objects += "{\"a\":";
    deep_objects += "1" + std::string(100000, '}');
    // Stays just below 64 MiB so that the count of values is refused and not the size. 64 MiB is
    // 67,108,864 bytes; from 1 byte the loop adds 3 at a time until it reaches 67,108,858, and the
    // closing piece makes 67,108,861. That is over 22 million arrays in a text 3 bytes short of 64
    // MiB. The case of plain spaces is one byte over it instead.
    std::string empty_arrays = "[";
    empty_arrays.reserve(std::size_t{64} << 20);
    while (empty_arrays.size() < (std::size_t{64} << 20) - 8) empty_arrays += "[],";
    empty_arrays += "[]]";

    // Several integers are chosen to look valid once cut to 32 bits: 4294967299 is 2^32 + 3 and
    // would become 3, a known status and schema version, and 4294967297 would become 1. They are
    // refused only if the range is checked before narrowing. The unchanged report comes first and
    // shows that both commands accept the base, so a refusal further down comes from the edit.
    const std::vector<Case> cases = {
        {"the report as it was", changed([](json&) {}), 0, ""},
        {"frames per second of 1.7e308", changed(interval("frames_per_second", 1.7e308)), 2,
         "intervals[0].frames_per_second: not a number"},
        {"an interval ending at 1e-323 s", changed(interval("end_seconds", 1e-323)), 2, "intervals[0].end_seconds"},
        {"GPU errors of 5e-324", changed(interval("gpu_error_frames", 5e-324)), 2, "intervals[0].gpu_error_frames"},
        {"injected frames of 1.7e308", changed(interval("injected_frames", 1.7e308)), 2, "intervals[0].injected_frames"},
        {"scanner faults of 1.7e308", changed(interval("scanner_faults", 1.7e308)), 2, "intervals[0].scanner_faults"},
        {"a number past a double", raw(R"({"schema_version": 3, "devices": [1e400]})"), 2, ""},
        {"a sensor reading of 1.7e308",
         changed([](json& report) { report["devices"][0]["intervals"][0]["sensors"] = {{"t", 1.7e308}}; }), 2,
         "intervals[0].sensors.t"},
        {"100,000 nested arrays", raw(deep_arrays), 2, "nested deeper than any report"},
        {"100,000 nested objects", raw(deep_objects), 2, "nested deeper than any report"},
        {"64 MiB of empty arrays", raw(empty_arrays), 2, "more values than any report holds"},
        {"more than 64 MiB", raw(std::string((std::size_t{64} << 20) + 1, ' ')), 2, "larger than any report"},
        {"tool name a number", changed([](json& report) { report["tool"]["name"] = 7; }), 2, "not an artifact-scan"},
        {"tool name null", changed([](json& report) { report["tool"]["name"] = nullptr; }), 2, "not an artifact-scan"},
        {"tool name []", changed([](json& report) { report["tool"]["name"] = json::array(); }), 2, "not an artifact-scan"},
        {"tool name {}", changed([](json& report) { report["tool"]["name"] = json::object(); }), 2, "not an artifact-scan"},
        {"tool name true", changed([](json& report) { report["tool"]["name"] = true; }), 2, "not an artifact-scan"},
        {"tool version a number", changed([](json& report) { report["tool"]["version"] = 1; }), 2, "tool.version"},
        {"exit status 1e300", changed([](json& report) { report["verdict"]["exit_status"] = 1e300; }), 2,
         "verdict.exit_status: not 0, 1, 2, 3 or 4"},
        {"exit status 5", changed([](json& report) { report["verdict"]["exit_status"] = 5; }), 2, "verdict.exit_status"},
        {"a failure time of 1e300",
         changed([](json& report) { report["devices"][0]["run"]["failure"] = {{"kind", "hung"}, {"seconds", 1e300}}; }), 2,
         "run.failure.seconds"},
        {"heat map counts past 32 bits",
         changed([](json& report) {
             // 2^32 is one more than the largest unsigned 32-bit count; cut to 32 bits it would
             // read as 0.
             report["devices"][0]["heat_map"] = {{"gpu_error_hits_most", 4294967296ull}, {"injected_hits_most", 0}};
         }),
         2, "heat_map.gpu_error_hits_most"},
        {"exit status -1", changed([](json& report) { report["verdict"]["exit_status"] = -1; }), 2, "verdict.exit_status"},
        {"exit status true", changed([](json& report) { report["verdict"]["exit_status"] = true; }), 2, "verdict.exit_status"},
        {"exit status 1.5", changed([](json& report) { report["verdict"]["exit_status"] = 1.5; }), 2, "verdict.exit_status"},
        {"exit status 4294967299", changed([](json& report) { report["verdict"]["exit_status"] = 4294967299ull; }), 2,
         "verdict.exit_status"},
        {"a device's exit status 4294967297",
         changed([](json& report) { report["devices"][0]["verdict"]["exit_status"] = 4294967297ull; }), 2,
         "devices[0].verdict.exit_status"},
        {"a device verdict of true", changed([](json& report) { report["devices"][0]["verdict"] = true; }), 2,
         "devices[0].verdict: not an object"},
        {"schema version 4294967299", changed([](json& report) { report["schema_version"] = 4294967299ull; }), 2,
         "schema version 4294967299"},
        {"schema version 2^64-1",
         changed([](json& report) { report["schema_version"] = std::numeric_limits<std::uint64_t>::max(); }), 2,
         "schema version 18446744073709551615"},
        {"schema version 3.0", changed([](json& report) { report["schema_version"] = 3.0; }), 2, "schema version"},
        {"a device name that is a number", changed([](json& report) { report["devices"][0]["device"]["name"] = 5; }), 2,
         "devices[0].device.name: not a string"},
        {"frames scanned -1", changed([](json& report) { report["devices"][0]["run"]["frames_scanned"] = -1; }), 2,
         "devices[0].run.frames_scanned"},
        {"a run of 1e300 s", changed([](json& report) { report["devices"][0]["run"]["elapsed_seconds"] = 1e300; }), 2,
         "devices[0].run.elapsed_seconds"},
        {"a first error at x 2^40",
         changed([](json& report) {
             // The low 32 bits of 2^40 are all zero, so a narrowed x would be 0 and lie inside the
             // image.
             report["devices"][0]["gpu_errors"]["first"] = {{"frame", 1}, {"x", 1ull << 40}, {"y", 0}};
         }),
         2, "gpu_errors.first.x"},
        {"a width of 2^32", changed([](json& report) { report["settings"]["width"] = 1ull << 32; }), 2, "settings.width"},
        {"an evidence entry that is a string",
         changed([](json& report) { report["devices"][0]["evidence"][0] = "frame.png"; }), 2, "devices[0].evidence[0]"},
        {"a host name of a megabyte",
         changed([](json& report) { report["host"]["name"] = std::string(1 << 20, 'h'); }), 2,
         "host.name: longer than 4096 bytes"},
        {"no devices array", changed([](json& report) { report["devices"] = json::object(); }), 2, "devices"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = folder + "case.json";
        write_text(path, test.text());
        // Both commands read the same file, so each must refuse the same input with the same
        // message, whichever of them meets it.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"report", path, "--html", folder + "case.html"}, {"merge", path}}) {
            SCOPED_TRACE(arguments[0]);
            const ToolRun run = run_bounded(arguments);
            if (test.status == 0) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(run.err.empty()) << run.err;
            } else {
                expect_refused(run, test.message);
            }
        }
    }
}

// Pictures are read only in or below the report's folder; what is read is
// decoded and encoded again, and the page says what it left out.
TEST_F(HostileReport, PicturesComeOnlyFromTheReportsFolderAndOnlyAsPixels) {
    const std::string folder = scratch_folder("hostile_pictures");
    const std::string outside = scratch_folder("hostile_pictures_outside");
    fs::create_directory(folder + "frames");
    // 8 x 4 makes the 32 pixels of the vector. The same picture is written inside and outside the
    // folder, so only its place can decide whether it is shown.
    const Bytes picture = rgba_png(8, 4, std::vector<kiv::vec4u8>(32, {200, 30, 30, 255}));
    write_file(folder + "heat.png", picture);
    write_file(outside + "secret.png", picture);
    write_file(folder + "frames/a.png", picture);
    // The link's own path lies inside the folder and its target outside, so comparing path text
    // without resolving the link would let it through.
    fs::create_symlink(outside + "secret.png", folder + "frames/link.png");

    // Writes the changed report into `folder`, against which its picture paths are resolved, and
    // returns the page from standard output. A picture left out is no error: the status must still
    // be 0 and stderr empty.
    const auto page_of = [&](const std::function<void(json&)>& change) {
        json report = *base_;
        change(report);
        write_text(folder + "report.json", report.dump());
        const ToolRun run = run_bounded({"report", folder + "report.json", "--html", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        return run.out;
    };
    // The evidence is emptied because its entries name files of the suite's own run in another
    // folder; the heat map is then the one picture the page has to judge.
    const auto heat_map = [](std::string path) {
        return [path](json& report) {
            report["devices"][0]["outputs"]["heatmap"] = path;
            report["devices"][0]["evidence"] = json::array();
        };
    };
    // Also the reference for the comparison with the trailed picture further down.
    const std::string inside = page_of(heat_map("heat.png"));
    EXPECT_EQ(inside.find("is not to be found"), std::string::npos);
    // Three ways out of the folder: an absolute path, a climb through "..", and a symbolic link.
    // `outside` ends in a slash, so parent_path() takes that off and filename() then gives the
    // folder's name.
    for (const std::string& escape : {outside + "secret.png", "../" + fs::path(outside).parent_path().filename().string() +
                                                                    "/secret.png",
                                      std::string("frames/link.png")}) {
        SCOPED_TRACE(escape);
        const std::string page = page_of(heat_map(escape));
        EXPECT_NE(page.find("lies outside the report&#39;s folder and is left out"), std::string::npos);
    }
    // A trailer after the picture's end never reaches the page: the page
    // is the same as for the picture without it.
    Bytes trailed = picture;
    for (const char character : std::string("<script>alert(1)</script>")) trailed.push_back(static_cast<std::uint8_t>(character));
    write_file(folder + "heat.png", trailed);
    // Same file name and same pixels, so the pages must match byte for byte; had the file been
    // embedded as it is, its longer contents would show.
    EXPECT_EQ(page_of(heat_map("heat.png")), inside);

    // A hundred entries naming one picture: the first 50 are shown, and the
    // page says so; frames outside the folder are counted as left out.
    const std::string crowded = page_of([](json& report) {
        json& evidence = report["devices"][0]["evidence"];
        // A copy, taken before the array it comes from is replaced: a reference would dangle.
        const json entry = evidence[0];
        evidence = json::array();
        for (int index = 0; index < 100; ++index) {
            json copy = entry;
            copy["frame_file"] = "frames/a.png";
            // Entries 0, 1 and 2 have a frame inside the folder and a reference behind the link,
            // so one file of a pair is enough for the page to report it. All three are among the
            // first 50.
            copy["reference_file"] = index < 3 ? "frames/link.png" : "frames/a.png";
            evidence.push_back(copy);
        }
    });
    EXPECT_NE(crowded.find("3 kept frames lie outside the report&#39;s folder and are left out"), std::string::npos);
    EXPECT_NE(crowded.find("50 more kept frames are not shown (a page shows the first 50)"), std::string::npos);
}

TEST_F(HostileReport, MergeShowsNamesFromReportsEscaped) {
    json report = *base_;
    // Terminal sequences for red text, a new window title and a cleared screen; printed raw, they
    // would act on the terminal of whoever runs `merge`.
    report["host"]["name"] = "\x1b[31mRED\x1b[0m\x1b]0;pwned\x07\x1b[2J";
    // U+202E in UTF-8, which reverses the direction of the text after it. The literal is split
    // because a hex escape takes every hex digit that follows, and the 0 would become part of it.
    report["devices"][0]["id"] = "gpu\xe2\x80\xae" "0";
    report["devices"][0]["verdict"]["result"] = "clean\nresult: forged";
    const std::string path = *folder_ + "names.json";
    write_text(path, report.dump());
    const ToolRun run = run_bounded({"merge", path});
    EXPECT_EQ(run.status, 0) << run.err;
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // and fail the comparison.
    for (const char character : run.out)
        EXPECT_TRUE(character == '\n' || static_cast<unsigned char>(character) >= 0x20) << run.out;
    EXPECT_EQ(run.out.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(run.out.find("\\x1b[31mRED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("gpu\\u202e0"), std::string::npos) << run.out;
    // The newline inside the forged result must be escaped too; passed through, it would add a
    // fourth line.
    EXPECT_EQ(lines_of(run.out).size(), 3u) << "a heading, the device and the result\n" << run.out;
}

}  // namespace
}  // namespace tool_test
