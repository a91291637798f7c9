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

TEST(Metrics, LabelValuesAreEscaped) {
    EXPECT_EQ(artifact_scan::metric_label_value("plain (1.0)"), "plain (1.0)");
    EXPECT_EQ(artifact_scan::metric_label_value("a \"quoted\" \\ name\nend"), "a \\\"quoted\\\" \\\\ name\\nend");
}

TEST(Metrics, EveryDeviceHasItsSeriesAndPromtoolAcceptsThem) {
    DeviceMetrics gpu;
    gpu.id = "opengl:0";
    gpu.device.api = "OpenGL";
    gpu.device.name = "GPU \"Model\" \\ 9";
    gpu.state = DeviceState::running;
    gpu.totals = {1200, 3, 17, 40, 0};
    gpu.frames_per_second = 59.5;
    gpu.updated_unix_seconds = 1750000000.25;
    gpu.verdict_status = 1;
    DeviceMetrics missing;
    missing.id = "vulkan:1";
    missing.state = DeviceState::not_started;
    missing.verdict_status = 2;
    const std::string text = artifact_scan::metrics_text("node-7", 1749999000, {gpu, missing});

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

    const std::string file = scratch_folder("metrics") + "artifact-scan.prom";
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
    expect_promtool_accepts(file);
}

}  // namespace
}  // namespace tool_test
