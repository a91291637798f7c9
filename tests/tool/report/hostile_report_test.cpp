// SPDX-License-Identifier: MIT
// Reports from other machines and shared folders, as hostile as they come,
// through `report` and `merge`: each one ends with 0 or with one line and
// status 2, in bounded time and address space, and the page embeds nothing
// from outside the report's folder and nothing but pixels from within it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

extern char** environ;

namespace tool_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The address space the tool may take on a hostile report: what reading a
// 64 MiB report needs is well under a gigabyte, and this leaves room for
// the libraries and the allocator's arenas. A tool that goes over fails its
// allocation, and the row fails on its status or its line.
constexpr rlim_t tool_address_space = rlim_t{1536} << 20;

// The tool started with its address space bounded, set in the child
// between fork and exec (only calls safe there), so the bound is the tool's
// alone whatever this process holds. Sanitizers reserve terabytes of
// address space up front, so their builds run the tool unbounded (the time
// bound still holds).
RunningTool start_bounded(const std::vector<std::string>& arguments, rlim_t address_space = tool_address_space) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)address_space;
    return start_tool(arguments);
#else
    static int run_number = 0;
    const std::string folder = scratch_folder("bounded_run_" + std::to_string(++run_number));
    const std::string out = folder + "out";
    const std::string err = folder + "err";
    std::vector<std::string> words{ARTIFACT_SCAN_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const rlimit bound{address_space, address_space};
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
            dup2(errors, 2) < 0 || setrlimit(RLIMIT_AS, &bound) != 0)
            _exit(127);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    EXPECT_GT(pid, 0) << "cannot start " << argv[0];
    return RunningTool(pid, folder, true);
#endif
}

// The tool, with its address space bounded and killed if it runs past
// `limit`: a hang, or a parse that takes minutes, shows as a failure, not
// as a test that never ends. The limit is many times what any row needs;
// how fast the tool is belongs in the benchmark.
ToolRun run_bounded(const std::vector<std::string>& arguments, std::chrono::seconds limit = std::chrono::seconds(60),
                    rlim_t address_space = tool_address_space) {
    RunningTool tool = start_bounded(arguments, address_space);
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

// The base report with a field beside what a report holds: a value no
// reader looks at, but that the parse must get through all the same.
std::function<std::string(const json&)> padded(std::function<json()> padding) {
    return changed([padding](json& report) { report["padding"] = padding(); });
}

json empty_objects(std::size_t count) { return json(std::vector<json>(count, json::object())); }

json keys(std::size_t count) {
    json object = json::object();
    for (std::size_t key = 0; key < count; ++key) object["k" + std::to_string(key)] = 1;
    return object;
}

// `count` sensors of the shape a GPU's driver gives.
json sensor_list(std::size_t count) {
    json sensors = json::array();
    for (std::size_t index = 0; index < count; ++index)
        sensors.push_back({{"id", "temp" + std::to_string(index + 1)},
                           {"label", "temperature " + std::to_string(index + 1)},
                           {"unit", "C"}});
    return sensors;
}

// The base report's first device made `devices` devices, each with
// `intervals` intervals and `sensors` sensors, and a reading of each sensor
// in every interval when `readings`: the shape of a long run of a fleet.
std::function<std::string(const json&)> fleet(std::size_t devices, std::size_t intervals, std::size_t sensors,
                                              bool readings) {
    return changed([=](json& report) {
        json device = report["devices"][0];
        device["sensors"] = sensor_list(sensors);
        const json first = device["intervals"][0];
        json series = json::array();
        for (std::size_t index = 0; index < intervals; ++index) {
            json interval = first;
            interval["end_seconds"] = 10.0 * static_cast<double>(index + 1);
            if (readings) {
                json samples = json::object();
                for (std::size_t sensor = 0; sensor < sensors; ++sensor)
                    samples["temp" + std::to_string(sensor + 1)] = 40.0 + static_cast<double>((index + sensor) % 40);
                interval["sensors"] = samples;
            }
            series.push_back(std::move(interval));
        }
        device["intervals"] = std::move(series);
        json list = json::array();
        for (std::size_t index = 0; index < devices; ++index) {
            device["id"] = "gpu" + std::to_string(index);
            list.push_back(device);
        }
        report["devices"] = std::move(list);
    });
}

const HostileCase hostile_cases[] = {
    // A parse in time and memory linear in the text, whatever its shape.
    {"an_array_of_400000_empty_objects", padded([] { return empty_objects(400000); }), 0, ""},
    {"an_object_of_300000_keys", padded([] { return keys(300000); }), 2,
     "an object of more keys than any report holds (256)"},
    {"an_object_of_257_keys", padded([] { return keys(257); }), 2, "an object of more keys"},
    {"an_object_of_256_keys", padded([] { return keys(256); }), 0, ""},
    // Charts of what stress writes at most, and past it.
    {"a_fleet_of_16_devices_of_1024_intervals_and_12_sensors", fleet(16, 1024, 12, true), 0, ""},
    {"a_device_of_64_sensors_read_in_every_interval", fleet(1, 1024, 64, true), 0, ""},
    {"a_device_of_65_sensors", fleet(1, 4, 65, false), 2, "devices[0].sensors: more than 64 sensors"},
    {"a_device_of_10000_sensors", fleet(1, 4, 10000, false), 2, "devices[0].sensors: more than 64 sensors"},
    {"a_device_of_1025_intervals", fleet(1, 1025, 0, false), 2, "devices[0].intervals: more than 1024 intervals"},
    {"an_interval_of_65_readings",
     changed([](json& report) {
         json samples = json::object();
         for (int sensor = 0; sensor < 65; ++sensor) samples["t" + std::to_string(sensor)] = 50.0;
         report["devices"][0]["intervals"][0]["sensors"] = samples;
     }),
     2, "intervals[0].sensors: more than 64 readings"},
    // 58 devices of 1024 intervals, 68 points each: 4,038,656.
    {"charts_of_more_than_4000000_points", fleet(58, 1024, 64, false), 2, "charts of more than 4000000 points"},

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

// Three pictures of the largest size the reader takes, named in turn by
// the kept frames of three devices: more than the cache holds, so without a
// budget each use would decode one again. The page takes in its budget of
// pixels (two frames and their references) and says what it left out.
TEST_F(HostileReport, APageTakesInAtMostItsBudgetOfPictures) {
    const std::string folder = scratch_folder("hostile_picture_budget");
    fs::create_directory(folder + "frames");
    constexpr unsigned width = 8192;
    constexpr unsigned height = 4096;
    const char* const names[] = {"frames/a.png", "frames/b.png", "frames/c.png"};
    // One colour each, its rows built whole rather than pixel by pixel: a
    // debug build's fixture takes a while over 32 Mi pixels.
    for (std::size_t index = 0; index < 3; ++index) {
        Bytes row{0};
        for (unsigned x = 0; x < width; ++x) row.insert(row.end(), {static_cast<std::uint8_t>(60 * index), 90, 30, 255});
        Bytes rows;
        rows.reserve(row.size() * height);
        for (unsigned y = 0; y < height; ++y) rows.insert(rows.end(), row.begin(), row.end());
        write_file(folder + names[index], ChunkedPng().header(width, height, 8, 6).image_data(rows).end().bytes());
    }
    // A FIFO where a picture should be is passed over, never waited on.
    ASSERT_EQ(mkfifo((folder + "frames/fifo.png").c_str(), 0600), 0);

    json report = *base_;
    json device = report["devices"][0];
    const json entry = device["evidence"][0];
    device["evidence"] = json::array();
    for (std::size_t index = 0; index < 50; ++index) {
        json copy = entry;
        copy["frame_file"] = names[index % 3];
        copy["reference_file"] = names[(index + 1) % 3];
        device["evidence"].push_back(copy);
    }
    device["outputs"]["heatmap"] = "frames/fifo.png";
    report["devices"] = json::array();
    for (const char* id : {"gpu0", "gpu1", "gpu2"}) {
        device["id"] = id;
        report["devices"].push_back(device);
    }
    write_text(folder + "report.json", report.dump());
    const ToolRun run = run_bounded({"report", folder + "report.json", "--html", folder + "report.html"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    const std::string page = read_text(folder + "report.html");
    const std::string budget = " left out: the page shows at most 128 Mi pixels of pictures";
    EXPECT_NE(page.find("48 kept frames are" + budget), std::string::npos) << "the first device shows two";
    std::size_t whole_devices = 0;
    for (std::size_t at = page.find("50 kept frames are" + budget); at != std::string::npos;
         at = page.find("50 kept frames are" + budget, at + 1))
        ++whole_devices;
    EXPECT_EQ(whole_devices, 2u) << "the budget is the page's, not a device's";
    std::size_t fifo_notes = 0;
    for (std::size_t at = page.find("the heat map frames/fifo.png is not to be found"); at != std::string::npos;
         at = page.find("the heat map frames/fifo.png is not to be found", at + 1))
        ++fifo_notes;
    EXPECT_EQ(fifo_notes, 3u);
}

// A picture swapped between a file of the report's folder and a link out
// of it while pages are drawn: the place is checked on the file opened, so
// no page ever embeds the outside picture, whenever the swap falls. (Checked
// on the name before opening it, about half the pages drew it.) The two
// pictures differ in shape, so the page's picture says which it was.
TEST_F(HostileReport, APictureSwappedForALinkWhilePagesAreDrawnNeverComesFromOutside) {
    const std::string folder = scratch_folder("hostile_picture_swap");
    const std::string outside = scratch_folder("hostile_picture_swap_outside");
    fs::create_directory(folder + "frames");
    write_file(folder + "inside.png", rgba_png(8, 4, std::vector<kiv::vec4u8>(32, {20, 200, 20, 255})));
    write_file(outside + "secret.png", rgba_png(6, 6, std::vector<kiv::vec4u8>(36, {250, 0, 0, 255})));
    json report = *base_;
    report["devices"][0]["outputs"]["heatmap"] = "frames/x.png";
    report["devices"][0]["evidence"] = json::array();
    write_text(folder + "report.json", report.dump());
    fs::copy_file(folder + "inside.png", folder + "frames/x.png");

    std::atomic<bool> stop{false};  // written by this thread, read by the swapper; no data rides on it
    std::thread swapper([&] {
        for (unsigned swap = 0; !stop.load(std::memory_order_relaxed); ++swap) {
            const std::string next = folder + "frames/next" + std::to_string(swap % 2);
            std::error_code code;
            fs::remove(next, code);
            if (swap % 2 == 0)
                fs::create_symlink(outside + "secret.png", next, code);
            else
                fs::create_hard_link(folder + "inside.png", next, code);
            fs::rename(next, folder + "frames/x.png", code);
        }
    });
    std::size_t inside_shown = 0;
    std::size_t outside_shown = 0;
    for (int page_number = 0; page_number < 150; ++page_number) {
        const ToolRun run = run_bounded({"report", folder + "report.json", "--html", "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The heat map's tag: 8x4 (or a whole multiple) is the inside picture, square the outside one.
        for (std::size_t at = run.out.find("<img class=\"picture\""); at != std::string::npos;
             at = run.out.find("<img class=\"picture\"", at + 1)) {
            unsigned width = 0, height = 0;
            const std::size_t size_at = run.out.find(" width=\"", at);
            ASSERT_NE(size_at, std::string::npos);
            ASSERT_EQ(std::sscanf(run.out.c_str() + size_at, " width=\"%u\" height=\"%u\"", &width, &height), 2);
            ++(width == height ? outside_shown : inside_shown);
        }
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside_shown, 0u) << inside_shown << " pages showed the inside picture";
}

// A report that fits every bound, read with less memory than it needs:
// memory runs out in the middle of the parse, and the command ends with
// one line and status 2, not an abort.
TEST_F(HostileReport, RunningOutOfMemoryEndsWithOneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime takes more address space than the bound";
#endif
    // 3,900,000 numbers: about 8 MiB of text and well over 100 MiB parsed.
    std::string numbers = "[1";
    for (int value = 1; value < 3'900'000; ++value) numbers += ",1";
    const std::string text = base_->dump();
    const std::string path = *folder_ + "large.json";
    write_text(path, text.substr(0, text.size() - 1) + ",\"padding\":" + numbers + "]}");
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "report");
        const ToolRun run = run_bounded(merge ? std::vector<std::string>{"merge", path}
                                              : std::vector<std::string>{"report", path, "--html", *folder_ + "large.html"},
                                        std::chrono::seconds(60), rlim_t{112} << 20);
        expect_refused(run, "artifact-scan: out of memory");
    }
    EXPECT_FALSE(fs::exists(*folder_ + "large.html"));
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
