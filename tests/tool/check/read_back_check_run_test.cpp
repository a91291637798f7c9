// SPDX-License-Identifier: MIT
// The check of every read-back in a stress run, in process: one read-back of one frame made
// wrong in one pixel, in every mode and in frames one pixel high or wide, of odd widths and of
// rows that are not a whole number of anything, is found exactly and named by its reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "misbehaving_backend.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
using Kind = Corruption::Kind;
using artifact_scan::ScanMode;

TEST(ReadBackCheckRun, OneWrongPixelInOneReadBackIsOneGpuErrorOfThatReader) {
    struct Case {
        const char* what;
        ScanMode mode;
        unsigned width;
        unsigned height;
        std::uint64_t frame;
        unsigned read_back;  // of that frame's read-backs; in both mode the async one comes first
        std::uint32_t pixel;
        const char* reader;
    };
    const Case cases[] = {
        {"both, 41x1, the sync read-back's last pixel", ScanMode::both, 41, 1, 3, 1, 40, "sync"},
        {"both, 41x1, the async read-back's first pixel", ScanMode::both, 41, 1, 4, 0, 0, "async"},
        {"both, 1x23, the sync read-back's last pixel", ScanMode::both, 1, 23, 5, 1, 22, "sync"},
        {"both, 33x17, the sync read-back's second row's first pixel", ScanMode::both, 33, 17, 3, 1, 33, "sync"},
        {"both, 33x17, the async read-back's first row's last pixel", ScanMode::both, 33, 17, 6, 0, 32, "async"},
        {"both, 97x61, the sync read-back's last pixel", ScanMode::both, 97, 61, 7, 1, 97 * 61 - 1, "sync"},
        {"sync, 33x17, the middle pixel", ScanMode::sync, 33, 17, 3, 0, 33 * 8 + 16, "sync"},
        {"sync, 41x1, the first pixel", ScanMode::sync, 41, 1, 4, 0, 0, "sync"},
        {"async, 97x61, the second row's first pixel", ScanMode::async, 97, 61, 5, 0, 97, "async"},
        {"async, 1x23, the last pixel", ScanMode::async, 1, 23, 3, 0, 22, "async"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string folder = scratch_folder("read_back_check_" + std::to_string(&test - cases));
        artifact_scan::StressSettings settings;
        settings.renderer = "misbehaving";
        settings.mode = test.mode;
        settings.width = test.width;
        settings.height = test.height;
        settings.frames = 8;
        // Faults in every frame, so that the wrong pixel sits among
        // injected ones the check must tell it from.
        settings.fault_rate = 1.0;
        settings.fault_pixels = 3;
        settings.quiet = true;
        settings.json_path = folder + "report.json";
        settings.events_path = folder + "events.jsonl";
        settings.plugin_path = artifact_scan::default_plugin_path();
        const artifact_scan::StopRequest no_stop;
        testing::internal::CaptureStdout();
        const int status = artifact_scan::run_stress_command(
            settings, misbehaving_devices({{Kind::read_back, test.frame, test.read_back, test.pixel}}), no_stop);
        testing::internal::GetCapturedStdout();
        const json report = json::parse(read_text(settings.json_path));
        const json& device = report["devices"][0];
        EXPECT_EQ(status, 1) << device["scanner_faults"];
        EXPECT_EQ(device["verdict"]["result"], "GPU errors found");
        EXPECT_EQ(device["gpu_errors"]["frames"], 1);
        EXPECT_EQ(device["gpu_errors"]["pixels"], 1);
        EXPECT_EQ(device["gpu_errors"]["first"],
                  (json{{"frame", test.frame}, {"x", test.pixel % test.width}, {"y", test.pixel / test.width}}));
        EXPECT_EQ(device["scanner_faults"]["count"], 0) << device["scanner_faults"];
        EXPECT_EQ(device["injected"]["frames"], 8);
        for (const char* path : {"sync", "async"}) {
            if (device[path].is_null()) continue;
            SCOPED_TRACE(path);
            EXPECT_EQ(device[path]["total_artifacts"], device[path]["expected_total_artifacts"]);
        }
        std::vector<json> errors;
        std::istringstream events(read_text(settings.events_path));
        for (std::string line; std::getline(events, line);)
            if (json record = json::parse(line); record["event"] == "gpu_error") errors.push_back(record);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["frame"], test.frame);
        EXPECT_EQ(errors[0]["pixels"], 1);
        EXPECT_EQ(errors[0]["read_backs"], json::array({test.reader}));
    }
}

}  // namespace
}  // namespace tool_test
