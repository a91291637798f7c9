// SPDX-License-Identifier: MIT
// The node_exporter metrics file, rewritten as the run goes.

#include "outputs/metrics_file.h"

#include <cstdio>
#include <functional>
#include <optional>

#include "common/safe_text.h"

namespace artifact_scan {

namespace {

// One row of the metrics table. The name, type and help go into the output as they are, so they
// must already be valid in the Prometheus format: no line break or lone backslash in the help. The
// value is a std::function because some of the lambdas capture locals of metrics_text.
struct Metric {
    const char* name;
    const char* type;
    const char* help;
    std::function<std::optional<double>(const DeviceMetrics&)> value;  // none: no sample for the device
};

// Seventeen significant digits bring any double back exactly when read. Whole counts stay plain,
// 1200 as "1200", while 0.1 shows as "0.10000000000000001". The longest result is about 24
// characters, well inside the buffer.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

std::string metric_label_value(const std::string& value) {
    // A dashboard or an alert shows a label as it is: a driver's name with a
    // bidi override or an escape sequence would show there what the terminal
    // never does. printable_line leaves no line end and nothing that is not
    // UTF-8 (for which Prometheus refuses the whole file).
    std::string escaped;
    // The text is made printable first and escaped second, so a backslash that printable_line puts
    // in is doubled as well and reads back as one. For example, a"b\c becomes a\"b\\c.
    for (const char c : printable_line(value)) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return escaped;
}

// Builds the whole file as one string. The format wants all samples of a metric together under its
// HELP and TYPE lines, which is why the loops run over metrics outside and devices inside.
std::string metrics_text(const std::string& host, double started_unix_seconds, const std::vector<DeviceMetrics>& devices) {
    // Samples are doubles, so a count is exact up to 2 to the power 53, about 9 quadrillion.
    const auto count = [](std::uint64_t value) { return static_cast<double>(value); };
    // The order here is the order in the file. Some lambdas hold references to count and
    // started_unix_seconds, so the table must not outlive this call.
    const Metric metrics[] = {
        {"artifact_scan_frames_scanned_total", "counter", "Frames scanned after the reference frame.",
         [&](const DeviceMetrics& d) { return count(d.totals.frames); }},
        {"artifact_scan_frames_per_second", "gauge",
         "Frames scanned per second over the last interval; 0 once the device's run has ended.",
         [](const DeviceMetrics& d) { return d.frames_per_second; }},
        {"artifact_scan_gpu_error_frames_total", "counter",
         "Frames whose read-back differed from the scene and its injected faults: the GPU drew or read back wrong "
         "pixels.",
         [&](const DeviceMetrics& d) { return count(d.totals.gpu_error_frames); }},
        {"artifact_scan_gpu_error_pixels_total", "counter", "Wrong pixels of those frames, the most one read-back showed.",
         [&](const DeviceMetrics& d) { return count(d.totals.gpu_error_pixels); }},
        {"artifact_scan_injected_frames_total", "counter", "Frames that got injected faults, the scanner's self-test.",
         [&](const DeviceMetrics& d) { return count(d.totals.injected_frames); }},
        {"artifact_scan_scanner_faults_total", "counter",
         "Times the scanner reported something else than its frames held; no count of the device can be trusted "
         "then.",
         [&](const DeviceMetrics& d) { return count(d.totals.scanner_faults); }},
        {"artifact_scan_verdict_status", "gauge",
         "The exit status the device's results call for so far, set the moment a verdict is known: 0 clean, 1 GPU "
         "errors or a device that hung, crashed or was lost, 2 not tested, 3 scanner fault, 4 interrupted.",
         [](const DeviceMetrics& d) { return d.verdict_status; }},
        // Beside the verdict, since a CPU rasteriser's clean run is status 0
        // too: an alert on 0 here catches a node whose GPU driver failed and
        // fell back to llvmpipe.
        {"artifact_scan_gpu_tested", "gauge",
         "1 when a GPU draws the device's frames; 0 when no GPU is tested: a CPU rasteriser (the software "
         "renderer, llvmpipe, lavapipe) draws them, or the device is not known yet or did not start.",
         [](const DeviceMetrics& d) { return !d.device.api.empty() && !d.device.cpu_rasteriser ? 1.0 : 0.0; }},
        {"artifact_scan_last_update_timestamp_seconds", "gauge",
         "When the device last completed a frame (its heartbeat), in seconds since the Unix epoch; it stops "
         "moving when the device hangs, and a device that has drawn no frame has none.",
         [](const DeviceMetrics& d) { return d.updated_unix_seconds; }},
        {"artifact_scan_start_time_seconds", "gauge", "When the run started, in seconds since the Unix epoch.",
         [&](const DeviceMetrics&) { return started_unix_seconds; }},
    };
    const std::string host_label = "host=\"" + metric_label_value(host) + "\"";
    // Returned without the braces, so that the info and state samples can append labels of their
    // own after host and device.
    const auto labels = [&](const DeviceMetrics& device) {
        return host_label + ",device=\"" + metric_label_value(device.id) + "\"";
    };

    std::string text =
        "# HELP artifact_scan_device_info The devices of the run and what they are; the value is always 1.\n"
        "# TYPE artifact_scan_device_info gauge\n";
    // Text cannot be a sample's value, so what the device is goes into labels on a constant 1. A
    // changed label makes a new series: when the fingerprint arrives, the device continues under
    // another one. The fingerprint is put in unescaped and must hold no quote or backslash.
    for (const DeviceMetrics& device : devices)
        text += "artifact_scan_device_info{" + labels(device) + ",api=\"" + metric_label_value(device.device.api) +
                "\",name=\"" + metric_label_value(device.device.name) + "\",version=\"" +
                metric_label_value(device.device.version) + "\",cpu_rasteriser=\"" +
                (device.device.cpu_rasteriser ? "true" : "false") + "\",clean_frame_sha256=\"" +
                device.clean_frame_sha256 + "\"} 1\n";
    for (const Metric& metric : metrics) {
        // Written even when no device has a sample, so a metric is still declared before the first
        // heartbeat.
        text += std::string("# HELP ") + metric.name + " " + metric.help + "\n";
        text += std::string("# TYPE ") + metric.name + " " + metric.type + "\n";
        // A device whose value is none gets no line at all, not a 0, which for the heartbeat would
        // read as 1970. A line looks like
        // artifact_scan_frames_scanned_total{host="n1",device="d0"} 1200.
        for (const DeviceMetrics& device : devices)
            if (const std::optional<double> value = metric.value(device))
                text += std::string(metric.name) + "{" + labels(device) + "} " + number(*value) + "\n";
    }
    // Kept out of the table above because it needs a further label and several samples for each
    // device.
    text += "# HELP artifact_scan_run_state The state of the device's run: 1 for the one it is in, 0 for the others.\n"
            "# TYPE artifact_scan_run_state gauge\n";
    // Every state is written each time, so when a device moves on, its former state drops to 0
    // instead of vanishing from the file.
    for (const DeviceMetrics& device : devices)
        for (const DeviceState state : device_states)
            text += "artifact_scan_run_state{" + labels(device) + ",state=\"" + device_state_name(state) + "\"} " +
                    (state == device.state ? "1" : "0") + "\n";
    // Ends in a line feed with or without devices, as the format requires of the last line.
    return text;
}

}  // namespace artifact_scan
