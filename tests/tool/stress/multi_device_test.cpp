// SPDX-License-Identifier: MIT
// A stress run on several devices at once, in process, on devices of the
// test's own: each gets its own verdict, a device that spoils frames is
// named while the others pass, a device that cannot start is reported by
// id and never passes, and the run's status is the worst of theirs.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "misbehaving_backend.h"
#include "scene/stress_scene.h"
#include "schema_check.h"
#include "outcome/device_outcome.h"
#include "outcome/device_plan.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
using Kind = Corruption::Kind;

// Builds fake devices from short descriptions and puts them through the real planning and stress
// run, then checks what comes out. test_devices turns the descriptions into a DeviceSource, which
// can list the devices and make a renderer for one of them by id. run_devices hands that source to
// run_stress_command and reads back the status, report, events and captured summary as a MultiRun.
// The tests compare these with the same descriptions, so one TestDevice drives both the behaviour
// and the expectation. The last test stops at plan_devices and looks only at the devices chosen
// and their output paths.
constexpr unsigned width = 40;
constexpr unsigned height = 16;

// What a test device does: draw clean frames, spoil some, or fail to start;
// a GPU unless it says it is a CPU rasteriser.
struct TestDevice {
    // Has to be unique within a run, since making a device takes the first match and the events
    // are grouped by id. The part before the colon doubles as the renderer name in the listing.
    std::string id;
    // Empty means clean frames. List them in the order the report gives their frames, because
    // first_frames is compared as an ordered list.
    std::vector<Corruption> corruptions;
    // False still leaves the device in the listing; only making it fails. The tests fill this
    // struct by position, so the order of the fields matters.
    bool starts = true;
    bool cpu = false;
};

// Both lambdas capture their own copy of the devices, so the source stays usable after a temporary
// vector passed in is gone, as in the calls below.
artifact_scan::DeviceSource test_devices(const std::vector<TestDevice>& devices) {
    artifact_scan::DeviceSource source;
    source.list = [devices] {
        artifact_scan::DeviceList list;
        for (const TestDevice& device : devices) {
            kiv::DeviceInfo info;
            info.api = "test";
            info.name = "test device " + device.id;
            info.cpu_rasteriser = device.cpu;
            // The second value is the id up to its colon: "faulty:1" gives "faulty". An id without
            // a colon is used whole, since find then returns npos.
            list.devices.push_back({device.id, device.id.substr(0, device.id.find(':')), info, {}});
        }
        return list;
    };
    source.make = [devices](const std::string& id, unsigned w, unsigned h, std::string& error) {
        for (const TestDevice& device : devices) {
            if (device.id != id) continue;
            // Leaves the loop for the error below, so a device that will not start and an unknown
            // id fail in the same way, with the same text.
            if (!device.starts) break;
            auto backend = std::make_unique<MisbehavingBackend>(w, h, device.corruptions);
            // Repeats what the listing said, so that both sources of this fact agree. It has to
            // come before the move into the Renderer, which leaves this pointer empty.
            backend->report_cpu_rasteriser(device.cpu);
            artifact_scan::RenderSetup setup;
            setup.renderer = std::make_unique<kiv::Renderer>(std::move(backend));
            // The backend now belongs to the renderer, so the scene reaches it through there.
            setup.scene = artifact_scan::make_stress_scene(setup.renderer->backend(), w, h);
            // The optional is spelled out because the lambda's return type is deduced, and both
            // returns must have exactly the same type.
            return std::optional<artifact_scan::RenderSetup>(std::move(setup));
        }
        error = "the device " + id + " is not there";
        return std::optional<artifact_scan::RenderSetup>();
    };
    return source;
}

struct MultiRun {
    // A value that no case expects, so a status that was never set cannot pass for a result.
    int status = -1;
    json report;
    std::vector<json> events;
    std::string summary;
    std::string folder;
};

// Takes the settings by value and overwrites the devices, size, seed, fault injection and output
// paths. A caller's frame count, duration or plugin path survives, and fields not touched here
// pass through as they are.
MultiRun run_devices(const std::string& name, const std::vector<TestDevice>& devices, artifact_scan::StressSettings settings) {
    MultiRun run;
    run.folder = scratch_folder("multi_" + name);
    settings.devices = {"all"};
    settings.width = width;
    settings.height = height;
    // Thirty frames apply only when the caller set neither limit; the test below counts on exactly
    // 30 scanned frames.
    if (!settings.frames && !settings.duration_seconds) settings.frames = 30;
    settings.seed = 11;
    settings.fault_rate = 0.4;
    settings.fault_pixels = 3;
    settings.quiet = true;
    settings.json_path = run.folder + "report.json";
    settings.events_path = run.folder + "events.jsonl";
    settings.log_path = run.folder + "host.log";
    settings.heatmap_path = run.folder + "heat.png";
    settings.html_path = run.folder + "page.html";
    // Keeps a plugin the caller chose, which is how the miscounting case gets its own scanner in.
    if (settings.plugin_path.empty()) settings.plugin_path = artifact_scan::default_plugin_path();
    const artifact_scan::StopRequest no_stop;
    // GoogleTest allows one stdout capture at a time, so it wraps just the run and is ended before
    // anything is parsed.
    testing::internal::CaptureStdout();
    run.status = artifact_scan::run_stress_command(settings, test_devices(devices), no_stop);
    run.summary = testing::internal::GetCapturedStdout();
    run.report = json::parse(read_text(settings.json_path));
    // One JSON record per line, kept in file order; the checks on first and last events depend on
    // that order.
    for (const std::string& line : lines_of(read_text(settings.events_path))) run.events.push_back(json::parse(line));
    return run;
}

TEST(MultiDevice, EachDeviceGetsItsOwnVerdictAndTheRunTheWorst) {
    const TestDevice clean{"clean:0", {}};
    const TestDevice faulty{"faulty:1", {{Kind::draw, 5, 0, 77}, {Kind::read_back, 12, 0, 3}}};
    const TestDevice broken{"broken:2", {}, false};
    const TestDevice cpu{"cpu:3", {}, true, true};
    struct Case {
        const char* name;
        std::vector<TestDevice> devices;
        // Swaps the plugin for the whole run, so clean devices get status 3 as well, while one
        // that never starts keeps its 2.
        bool miscounting;
        int status;
        // In the order of devices and of the same length, as both are read with one index.
        std::vector<int> device_statuses;
        const char* result;
    };
    // Worst is not the highest number: 3 outranks 1, 1 outranks 2, and 2 outranks 0, so devices
    // ending 2, 1, 0 give a run status of 1. The result text groups ids by verdict in that order,
    // and keeps listing order within a group, as in "faulty:1, clean:0".
    const Case cases[] = {
        {"all clean", {clean, {"clean:9", {}}}, false, 0, {0, 0}, "no GPU errors on clean:0, clean:9"},
        {"a faulty device is named, the others pass", {clean, faulty}, false, 1, {0, 1},
         "GPU errors on faulty:1; no GPU errors on clean:0"},
        {"a device not tested is never a pass", {clean, broken}, false, 2, {0, 2},
         "not tested: broken:2; no GPU errors on clean:0"},
        {"GPU errors outrank a device not tested", {broken, faulty, clean}, false, 1, {2, 1, 0},
         "GPU errors on faulty:1; not tested: broken:2; no GPU errors on clean:0"},
        {"a scanner fault outranks everything", {faulty, broken, clean}, true, 3, {3, 2, 3},
         "scanner fault on faulty:1, clean:0; not tested: broken:2"},
        {"no device starts", {broken, {"broken:3", {}, false}}, false, 2, {2, 2}, "not tested: broken:2, broken:3"},
        // "all" stands for the machine's GPUs too: CPU rasterisers alone pass
        // their own verdicts but never the run's.
        {"a CPU rasteriser is no clean GPU", {clean, cpu}, false, 0, {0, 0},
         "no GPU tested on cpu:3; no GPU errors on clean:0"},
        {"every device a CPU rasteriser: no GPU found", {cpu, {"cpu:4", {}, true, true}}, false, 2, {0, 0},
         "no GPU found; no GPU tested on cpu:3, cpu:4"},
    };
    std::vector<std::string> outputs;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        artifact_scan::StressSettings settings;
        if (test.miscounting) settings.plugin_path = MISCOUNTING_PLUGIN;
        // Each case adds two paths to outputs, so its size names the folders multi_0, multi_2,
        // multi_4 and so on. Distinct folders keep the earlier files in place for the check after
        // the loop.
        const MultiRun run = run_devices(std::to_string(outputs.size()), test.devices, settings);
        outputs.push_back(run.folder + "report.json");
        outputs.push_back(run.folder + "events.jsonl");
        EXPECT_EQ(run.status, test.status) << run.summary;
        EXPECT_EQ(run.report["verdict"]["exit_status"], test.status);
        EXPECT_EQ(run.report["verdict"]["result"], test.result);
        EXPECT_NE(run.summary.find(std::string("result: ") + test.result), std::string::npos) << run.summary;
        const json& sections = run.report["devices"];
        // Fatal because the loop below indexes sections by the position of each test device.
        ASSERT_EQ(sections.size(), test.devices.size());
        for (std::size_t index = 0; index < test.devices.size(); ++index) {
            const TestDevice& device = test.devices[index];
            const json& section = sections[index];
            SCOPED_TRACE(device.id);
            EXPECT_EQ(section["id"], device.id);
            EXPECT_EQ(section["verdict"]["exit_status"], test.device_statuses[index]);
            EXPECT_NE(run.summary.find("\ndevice " + device.id + "\n"), std::string::npos) << run.summary;
            if (!device.starts) {
                EXPECT_EQ(section["run"]["ended"], "not started");
                EXPECT_EQ(section["start_error"], "the device " + device.id + " is not there");
                EXPECT_EQ(section["verdict"]["result"], "not tested: the device " + device.id + " is not there");
                EXPECT_EQ(section["device"]["name"], "test device " + device.id) << "named as the listing named it";
                // A device that never started has no frames, heat map or counts to compare.
                continue;
            }
            EXPECT_EQ(section["run"]["frames_scanned"], 30);
            EXPECT_EQ(section["outputs"]["heatmap"], run.folder + "heat-" + artifact_scan::id_in_file_name(device.id) + ".png");
            EXPECT_FALSE(read_text(section["outputs"]["heatmap"]).empty());
            std::vector<std::uint64_t> gpu_frames;
            for (const Corruption& corruption : device.corruptions) gpu_frames.push_back(corruption.frame);
            // Only the device's own corruptions may appear here, not the faults injected on
            // purpose. A clean device must give an empty list.
            EXPECT_EQ(section["gpu_errors"]["first_frames"], json(gpu_frames));
            if (test.miscounting) continue;
            // Each device's worker wrote its own artifact lines, and only those were counted for it.
            EXPECT_EQ(section["async_log_lines"], section["async"]["frames_with_artifacts"]);
            EXPECT_EQ(section["async"]["frames_with_artifacts"], section["async"]["expected_frames_with_artifacts"]);
            // Without injected frames the two equalities above could hold as zero against zero.
            EXPECT_GT(section["injected"]["frames"], 0);
        }
        // Every record names its device; each device that started has a
        // start and an end, one that did not a start_failed.
        std::map<std::string, std::vector<std::string>> kinds;
        // Records of different devices may interleave in the file; grouping them by id keeps each
        // device's own order.
        for (const json& event : run.events) kinds[event["device_id"]].push_back(event["event"]);
        for (const TestDevice& device : test.devices) {
            SCOPED_TRACE(device.id);
            const auto& of_device = kinds[device.id];
            // Indexing the map creates an empty entry for an id with no events, and front() and
            // back() below need at least one element.
            ASSERT_FALSE(of_device.empty());
            if (!device.starts) {
                EXPECT_EQ(of_device, std::vector<std::string>{"start_failed"});
                continue;
            }
            EXPECT_EQ(of_device.front(), "start");
            EXPECT_EQ(of_device.back(), "end");
        }
        const std::string log = read_text(run.folder + "host.log");
        const std::string page = read_text(run.folder + "page.html");
        for (const TestDevice& device : test.devices) {
            SCOPED_TRACE(device.id);
            EXPECT_NE(log.find("(" + device.id + ") artifact-scan: "), std::string::npos) << "each device's lines carry its id";
            EXPECT_NE(page.find("<h2>" + device.id + " \u2014 "), std::string::npos) << "a section per device on the page";
            if (!device.starts) {
                EXPECT_NE(page.find("the device " + device.id + " is not there"), std::string::npos);
            }
        }
        // The scanner's counts beside GPU errors are held against what was
        // present, never against what was "expected".
        bool gpu_errors = false;
        // One corrupted device is enough, since the summary searched below covers the whole run.
        for (const TestDevice& device : test.devices) gpu_errors = gpu_errors || !device.corruptions.empty();
        EXPECT_FALSE(std::regex_search(run.summary, std::regex("of [0-9]+ expected"))) << run.summary;
        // Checked both ways: the word has to appear with GPU errors and stay away without them.
        EXPECT_EQ(run.summary.find(" present") != std::string::npos, gpu_errors) << run.summary;
    }
    // Validates the reports and event streams of all the cases in one call.
    expect_valid_outputs(outputs);
}

TEST(MultiDevice, OneDeviceRunsAsItAlwaysDid) {
    artifact_scan::StressSettings settings;
    const MultiRun run = run_devices("one", {{"only:0", {}}}, settings);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.summary.find("\ndevice only:0\n"), std::string::npos) << "no device sections for one device";
    EXPECT_EQ(run.summary.find("verdicts"), std::string::npos);
    EXPECT_EQ(run.report["devices"][0]["outputs"]["heatmap"], run.folder + "heat.png") << "paths as given";
    EXPECT_EQ(read_text(run.folder + "host.log").find("(only:0)"), std::string::npos) << "log lines as ever";
}

// Calls plan_devices directly because run_devices would replace the "gpus" selection and the heat
// map path with its own.
TEST(MultiDevice, GpusLeavesCpuRasterisersOutAndSeveralDevicesNameTheirOutputs) {
    const std::vector<TestDevice> devices = {{"cpu:0", {}, true, true}, {"gpu:1", {}, true, false}, {"gpu:2", {}, true, false}};
    artifact_scan::StressSettings settings;
    settings.devices = {"gpus"};
    // The second dot shows where the id goes: before the last extension, giving
    // "heat.map-gpu-1.png". The colon in "gpu:1" becomes a dash.
    settings.heatmap_path = "/out/heat.map.png";
    settings.save_frames_folder = "/out/frames";
    std::string error;
    const auto planned = artifact_scan::plan_devices(settings, test_devices(devices), error);
    ASSERT_TRUE(planned) << error;
    ASSERT_EQ(planned->size(), 2u);
    EXPECT_EQ((*planned)[0].id, "gpu:1");
    EXPECT_EQ((*planned)[0].heatmap_path, "/out/heat.map-gpu-1.png");
    // A folder gets a subfolder per device instead of a changed name.
    EXPECT_EQ((*planned)[1].save_frames_folder, "/out/frames/gpu-2");

    // With the only device filtered out there is no empty plan: the call yields nothing and
    // explains why in error.
    EXPECT_FALSE(artifact_scan::plan_devices(settings, test_devices({{"cpu:0", {}, true, true}}), error));
    EXPECT_NE(error.find("--device gpus: no device here is a GPU"), std::string::npos) << error;
}

}  // namespace
}  // namespace tool_test
