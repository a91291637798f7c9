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
#include <tuple>

#include "png_fixture.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The tool, killed if it runs past `limit`: a hang shows as a failure, not
// as a test that never ends.
ToolRun run_bounded(const std::vector<std::string>& arguments, std::chrono::seconds limit = std::chrono::seconds(60)) {
    RunningTool tool = start_tool(arguments);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, limit, [&] { return done; })) tool.send(SIGKILL);
    });
    ToolRun run = tool.wait();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    return run;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class HostileReport : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new std::string(scratch_folder("hostile_report"));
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

// One hostile report: its whole text, made from the base report or from
// nothing, and what `report` and `merge` must make of it. Each case runs
// through each command as a test of its own, so that CTest runs them side by
// side.
struct HostileCase {
    const char* name;
    std::function<std::string(const json& base)> text;
    int status;           // of `report` and of `merge`: 0 or 2
    const char* message;  // on stderr when 2
};

void PrintTo(const HostileCase& test, std::ostream* out) { *out << test.name; }

// The case, and the command that reads it: "report" or "merge".
class HostileReportText : public HostileReport,
                          public testing::WithParamInterface<std::tuple<HostileCase, const char*>> {};

TEST_P(HostileReportText, EndsCleanlyOrWithOneLineAndStatusTwo) {
    ASSERT_NE(base_, nullptr) << "the base report was not made";
    ASSERT_FALSE(base_->at("devices")[0]["evidence"].empty()) << "the base report keeps frames";
    const auto& [test, command] = GetParam();
    const std::string folder = *folder_;
    const std::string path = folder + "case.json";
    write_text(path, test.text(*base_));
    const ToolRun run = run_bounded(std::string(command) == "report"
                                        ? std::vector<std::string>{"report", path, "--html", folder + "case.html"}
                                        : std::vector<std::string>{"merge", path});
    if (test.status == 0) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
    } else {
        expect_refused(run, test.message);
    }
}

// The base report with one change.
std::function<std::string(const json&)> changed(std::function<void(json&)> change) {
    return [change](const json& base) {
        json report = base;
        change(report);
        return report.dump();
    };
}

std::function<void(json&)> interval(const char* key, json value) {
    return [key, value](json& report) { report["devices"][0]["intervals"][0][key] = value; };
}

// A text of its own, made only by the case that needs it: some are 64 MiB.
std::function<std::string(const json&)> raw(std::function<std::string()> make) {
    return [make](const json&) { return make(); };
}

std::string deep_arrays() { return std::string(100000, '[') + std::string(100000, ']'); }

std::string deep_objects() {
    std::string text;
    for (int level = 0; level < 100000; ++level) text += "{\"a\":";
    return text + "1" + std::string(100000, '}');
}

std::string empty_arrays() {
    std::string text = "[";
    text.reserve(std::size_t{64} << 20);
    while (text.size() < (std::size_t{64} << 20) - 8) text += "[],";
    return text + "[]]";
}

const HostileCase hostile_cases[] = {
    {"the_report_as_it_was", changed([](json&) {}), 0, ""},
    {"frames_per_second_of_1_7e308", changed(interval("frames_per_second", 1.7e308)), 2,
     "intervals[0].frames_per_second: not a number"},
    {"an_interval_ending_at_1e_323_s", changed(interval("end_seconds", 1e-323)), 2, "intervals[0].end_seconds"},
    {"gpu_errors_of_5e_324", changed(interval("gpu_error_frames", 5e-324)), 2, "intervals[0].gpu_error_frames"},
    {"injected_frames_of_1_7e308", changed(interval("injected_frames", 1.7e308)), 2, "intervals[0].injected_frames"},
    {"scanner_faults_of_1_7e308", changed(interval("scanner_faults", 1.7e308)), 2, "intervals[0].scanner_faults"},
    {"a_number_past_a_double", raw([] { return std::string(R"({"schema_version": 3, "devices": [1e400]})"); }), 2,
     ""},
    {"a_sensor_reading_of_1_7e308",
     changed([](json& report) { report["devices"][0]["intervals"][0]["sensors"] = {{"t", 1.7e308}}; }), 2,
     "intervals[0].sensors.t"},
    {"nested_arrays_100000_deep", raw(deep_arrays), 2, "nested deeper than any report"},
    {"nested_objects_100000_deep", raw(deep_objects), 2, "nested deeper than any report"},
    {"empty_arrays_of_64_mib", raw(empty_arrays), 2, "more values than any report holds"},
    {"more_than_64_mib", raw([] { return std::string((std::size_t{64} << 20) + 1, ' '); }), 2,
     "larger than any report"},
    {"tool_name_a_number", changed([](json& report) { report["tool"]["name"] = 7; }), 2, "not an artifact-scan"},
    {"tool_name_null", changed([](json& report) { report["tool"]["name"] = nullptr; }), 2, "not an artifact-scan"},
    {"tool_name_an_array", changed([](json& report) { report["tool"]["name"] = json::array(); }), 2,
     "not an artifact-scan"},
    {"tool_name_an_object", changed([](json& report) { report["tool"]["name"] = json::object(); }), 2,
     "not an artifact-scan"},
    {"tool_name_true", changed([](json& report) { report["tool"]["name"] = true; }), 2, "not an artifact-scan"},
    {"tool_version_a_number", changed([](json& report) { report["tool"]["version"] = 1; }), 2, "tool.version"},
    {"exit_status_1e300", changed([](json& report) { report["verdict"]["exit_status"] = 1e300; }), 2,
     "verdict.exit_status: not 0, 1, 2, 3 or 4"},
    {"exit_status_5", changed([](json& report) { report["verdict"]["exit_status"] = 5; }), 2, "verdict.exit_status"},
    {"a_failure_time_of_1e300",
     changed([](json& report) { report["devices"][0]["run"]["failure"] = {{"kind", "hung"}, {"seconds", 1e300}}; }), 2,
     "run.failure.seconds"},
    {"heat_map_counts_past_32_bits",
     changed([](json& report) {
         report["devices"][0]["heat_map"] = {{"gpu_error_hits_most", 4294967296ull}, {"injected_hits_most", 0}};
     }),
     2, "heat_map.gpu_error_hits_most"},
    {"exit_status_minus_1", changed([](json& report) { report["verdict"]["exit_status"] = -1; }), 2,
     "verdict.exit_status"},
    {"exit_status_true", changed([](json& report) { report["verdict"]["exit_status"] = true; }), 2,
     "verdict.exit_status"},
    {"exit_status_1_5", changed([](json& report) { report["verdict"]["exit_status"] = 1.5; }), 2,
     "verdict.exit_status"},
    {"exit_status_4294967299", changed([](json& report) { report["verdict"]["exit_status"] = 4294967299ull; }), 2,
     "verdict.exit_status"},
    {"a_devices_exit_status_4294967297",
     changed([](json& report) { report["devices"][0]["verdict"]["exit_status"] = 4294967297ull; }), 2,
     "devices[0].verdict.exit_status"},
    {"a_device_verdict_of_true", changed([](json& report) { report["devices"][0]["verdict"] = true; }), 2,
     "devices[0].verdict: not an object"},
    {"schema_version_4294967299", changed([](json& report) { report["schema_version"] = 4294967299ull; }), 2,
     "schema version 4294967299"},
    {"schema_version_2_to_the_64_minus_1",
     changed([](json& report) { report["schema_version"] = std::numeric_limits<std::uint64_t>::max(); }), 2,
     "schema version 18446744073709551615"},
    {"schema_version_3_0", changed([](json& report) { report["schema_version"] = 3.0; }), 2, "schema version"},
    {"a_device_name_that_is_a_number", changed([](json& report) { report["devices"][0]["device"]["name"] = 5; }), 2,
     "devices[0].device.name: not a string"},
    {"frames_scanned_minus_1", changed([](json& report) { report["devices"][0]["run"]["frames_scanned"] = -1; }), 2,
     "devices[0].run.frames_scanned"},
    {"a_run_of_1e300_s", changed([](json& report) { report["devices"][0]["run"]["elapsed_seconds"] = 1e300; }), 2,
     "devices[0].run.elapsed_seconds"},
    {"a_first_error_at_x_2_to_the_40",
     changed([](json& report) {
         report["devices"][0]["gpu_errors"]["first"] = {{"frame", 1}, {"x", 1ull << 40}, {"y", 0}};
     }),
     2, "gpu_errors.first.x"},
    {"a_width_of_2_to_the_32", changed([](json& report) { report["settings"]["width"] = 1ull << 32; }), 2,
     "settings.width"},
    {"an_evidence_entry_that_is_a_string",
     changed([](json& report) { report["devices"][0]["evidence"][0] = "frame.png"; }), 2, "devices[0].evidence[0]"},
    {"a_host_name_of_a_megabyte",
     changed([](json& report) { report["host"]["name"] = std::string(1 << 20, 'h'); }), 2,
     "host.name: longer than 4096 bytes"},
    {"no_devices_array", changed([](json& report) { report["devices"] = json::object(); }), 2, "devices"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileReportText, testing::Combine(testing::ValuesIn(hostile_cases),
                                                                    testing::Values("report", "merge")),
                         [](const testing::TestParamInfo<HostileReportText::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

// Pictures are read only in or below the report's folder; what is read is
// decoded and encoded again, and the page says what it left out.
TEST_F(HostileReport, PicturesComeOnlyFromTheReportsFolderAndOnlyAsPixels) {
    const std::string folder = scratch_folder("hostile_pictures");
    const std::string outside = scratch_folder("hostile_pictures_outside");
    fs::create_directory(folder + "frames");
    const Bytes picture = rgba_png(8, 4, std::vector<kiv::vec4u8>(32, {200, 30, 30, 255}));
    write_file(folder + "heat.png", picture);
    write_file(outside + "secret.png", picture);
    write_file(folder + "frames/a.png", picture);
    fs::create_symlink(outside + "secret.png", folder + "frames/link.png");

    const auto page_of = [&](const std::function<void(json&)>& change) {
        json report = *base_;
        change(report);
        write_text(folder + "report.json", report.dump());
        const ToolRun run = run_bounded({"report", folder + "report.json", "--html", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        return run.out;
    };
    const auto heat_map = [](std::string path) {
        return [path](json& report) {
            report["devices"][0]["outputs"]["heatmap"] = path;
            report["devices"][0]["evidence"] = json::array();
        };
    };
    const std::string inside = page_of(heat_map("heat.png"));
    EXPECT_EQ(inside.find("is not to be found"), std::string::npos);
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
    EXPECT_EQ(page_of(heat_map("heat.png")), inside);

    // A hundred entries naming one picture: the first 50 are shown, and the
    // page says so; frames outside the folder are counted as left out.
    const std::string crowded = page_of([](json& report) {
        json& evidence = report["devices"][0]["evidence"];
        const json entry = evidence[0];
        evidence = json::array();
        for (int index = 0; index < 100; ++index) {
            json copy = entry;
            copy["frame_file"] = "frames/a.png";
            copy["reference_file"] = index < 3 ? "frames/link.png" : "frames/a.png";
            evidence.push_back(copy);
        }
    });
    EXPECT_NE(crowded.find("3 kept frames lie outside the report&#39;s folder and are left out"), std::string::npos);
    EXPECT_NE(crowded.find("50 more kept frames are not shown (a page shows the first 50)"), std::string::npos);
}

TEST_F(HostileReport, MergeShowsNamesFromReportsEscaped) {
    json report = *base_;
    report["host"]["name"] = "\x1b[31mRED\x1b[0m\x1b]0;pwned\x07\x1b[2J";
    report["devices"][0]["id"] = "gpu\xe2\x80\xae" "0";
    report["devices"][0]["verdict"]["result"] = "clean\nresult: forged";
    const std::string path = *folder_ + "names.json";
    write_text(path, report.dump());
    const ToolRun run = run_bounded({"merge", path});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char character : run.out)
        EXPECT_TRUE(character == '\n' || static_cast<unsigned char>(character) >= 0x20) << run.out;
    EXPECT_EQ(run.out.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(run.out.find("\\x1b[31mRED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("gpu\\u202e0"), std::string::npos) << run.out;
    EXPECT_EQ(lines_of(run.out).size(), 3u) << "a heading, the device and the result\n" << run.out;
}

}  // namespace
}  // namespace tool_test
