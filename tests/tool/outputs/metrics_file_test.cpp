// SPDX-License-Identifier: MIT
// The metrics file for node_exporter's textfile collector: what promtool
// accepts, labels escaped, a series per device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "schema_check.h"
#include "outputs/metrics_file.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using artifact_scan::DeviceMetrics;
using artifact_scan::DeviceState;

// A label reads as the terminal shows the name (printable_line), with the
// format's own escapes on top: what Prometheus decodes is that text.
TEST(Metrics, LabelValuesAreEscapedAsTheTerminalShowsThem) {
    // Two escapes stack here. A line end first becomes a backslash and x0a, as on the terminal,
    // and the label format then doubles that backslash, so the label holds two backslashes before
    // x0a. Undoing the format's escapes gives the terminal's text back. The isolate case splits
    // its literal in two because a hex escape takes every hex digit that follows, and the letter b
    // is one.
    const struct {
        const char* name;
        std::string value;
        std::string label;
    } cases[] = {
        {"plain text", "plain (1.0)", "plain (1.0)"},
        {"other scripts kept", "G\xc3\xa4pu \xe6\x97\xa5", "G\xc3\xa4pu \xe6\x97\xa5"},
        {"quotes and backslashes", "a \"quoted\" \\ name", "a \\\"quoted\\\" \\\\ name"},
        {"a line end, escaped as on the terminal", "a\nb", "a\\\\x0ab"},
        {"a right-to-left override", "GPU\xe2\x80\xaetxt.exe", "GPU\\\\u202etxt.exe"},
        {"a bidi isolate and a mark", "a\xe2\x81\xa6" "b\xe2\x80\x8f", "a\\\\u2066b\\\\u200f"},
        {"an escape sequence", "\x1b[31mRED", "\\\\x1b[31mRED"},
        {"a byte that is not UTF-8", "G\xe4pu", "G\\\\xe4pu"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(artifact_scan::metric_label_value(test.value), test.label);
    }
}

TEST(Metrics, EveryDeviceHasItsSeriesAndPromtoolAcceptsThem) {
    DeviceMetrics gpu;
    gpu.id = "opengl:0";
    gpu.device.api = "OpenGL";
    gpu.device.name = "GPU \"Model\" \\ 9";
    gpu.state = DeviceState::running;
    // The counts all differ, so a sample that took its value from the wrong field would not match:
    // 1200 and 3 are looked up below as frames scanned and GPU error frames.
    gpu.totals = {1200, 3, 17, 40, 0};
    gpu.frames_per_second = 59.5;
    // A quarter of a second is exact in binary, so the expected text can name every digit. A value
    // printed with few significant digits or an exponent would fail the match.
    gpu.updated_unix_seconds = 1750000000.25;
    gpu.verdict_status = 1;
    // Neither the API, the name nor an update time is set here, so this device shows what the text
    // holds for one known by its id alone.
    DeviceMetrics missing;
    missing.id = "vulkan:1";
    missing.state = DeviceState::not_started;
    missing.verdict_status = 2;
    // The state and the update time stay at their defaults. The name carries a right-to-left
    // override, which has to come out escaped in the finished text too.
    DeviceMetrics starting;
    starting.id = "opengl:1";
    starting.device.api = "OpenGL";
    starting.device.name = "GPU\xe2\x80\xaetxt.exe";
    const std::string text = artifact_scan::metrics_text("node-7", 1749999000, {gpu, missing, starting});

    // Samples that end in a line end pin the whole value: without it, 1200 would also match 12000.
    // The name has none because it is only one label within a longer line.
    for (const char* sample :
         {"artifact_scan_frames_scanned_total{host=\"node-7\",device=\"opengl:0\"} 1200\n",
          "artifact_scan_gpu_error_frames_total{host=\"node-7\",device=\"opengl:0\"} 3\n",
          "artifact_scan_frames_per_second{host=\"node-7\",device=\"opengl:0\"} 59.5\n",
          "artifact_scan_verdict_status{host=\"node-7\",device=\"vulkan:1\"} 2\n",
          "artifact_scan_last_update_timestamp_seconds{host=\"node-7\",device=\"opengl:0\"} 1750000000.25\n",
          "artifact_scan_run_state{host=\"node-7\",device=\"opengl:0\",state=\"running\"} 1\n",
          "artifact_scan_run_state{host=\"node-7\",device=\"opengl:0\",state=\"completed\"} 0\n",
          "artifact_scan_run_state{host=\"node-7\",device=\"vulkan:1\",state=\"not_started\"} 1\n",
          "name=\"GPU \\\"Model\\\" \\\\ 9\""})
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\n" << text;
    EXPECT_NE(text.find("artifact_scan_frames_scanned_total{host=\"node-7\",device=\"vulkan:1\"} 0\n"),
              std::string::npos)
        << "a device that never started has its series too";
    // A heartbeat only for a device that drew: the others would show a
    // time they did nothing at (the rules take the run's start for them).
    for (const char* device : {"vulkan:1", "opengl:1"}) {
        SCOPED_TRACE(device);
        // The searched text stops right after the device id, so a heartbeat with any value would
        // be found and fail the test.
        EXPECT_EQ(text.find(std::string("artifact_scan_last_update_timestamp_seconds{host=\"node-7\",device=\"") + device),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("artifact_scan_start_time_seconds{host=\"node-7\",device=\"") + device +
                            "\"} 1749999000\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(text.find("name=\"GPU\\\\u202etxt.exe\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << "no raw bidi override in the file";

    const std::string file = scratch_folder("metrics") + "artifact-scan.prom";
    {
        // The block closes the file before promtool is started, since text still in the stream's
        // buffer would be missing from what it reads.
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
    expect_promtool_accepts(file);
}

}  // namespace
}  // namespace tool_test
