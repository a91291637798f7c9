// SPDX-License-Identifier: MIT
// `artifact-scan stress`: checks every output, drives the devices, then writes
// the summary, the report and the page.

#include "commands/stress_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "commands/golden_run.h"
#include "common/exit_status.h"
#include "common/json_output.h"
#include "common/plugin_loader.h"
#include "platform/stop_signals.h"
#include "platform/system_calls.h"
#include "platform/terminal.h"
#include "png/png_writer.h"
#include "report/report_html.h"
#include "stress/listing_process.h"
#include "stress/device_supervisor.h"
#include "stress/run_monitor.h"
#include "outputs/stress_report.h"
#include "outputs/stress_summary.h"

namespace artifact_scan {

namespace {

// Carries one stress run from plan to exit status. Both public overloads end in run_stress: one
// catches stop signals and drives devices in processes, the other takes the caller's device source
// and stop request and uses threads. Devices are planned, outputs checked, the plug-in loaded and
// the streams opened before supervision starts, and a failure in those steps returns at once.
// After supervision, a failed output is reported and the remaining ones are still tried. Devices,
// their outputs and their outcomes are parallel vectors matched by index, so their order and
// length must agree.
std::string settings_line(const StressSettings& settings, const std::vector<PlannedDevice>& devices) {
    std::string names;
    for (const PlannedDevice& device : devices) names += (names.empty() ? "" : ", ") + device.id;
    // Holds only the settings; the device names are appended after formatting, so a long list of
    // them cannot be cut off by the buffer.
    char text[320];
    std::snprintf(text, sizeof text,
                  "stress %ux%u %s, mode %s, %s scan, fault rate %g, %u pixels a faulty frame, seed %llu, on ",
                  settings.width, settings.height, settings.render_target ? "render target" : "framebuffer",
                  mode_name(settings.mode), settings.fast_scan ? "fast" : "full", settings.fault_rate,
                  settings.fault_pixels, static_cast<unsigned long long>(settings.seed));
    return text + names;
}

// Every output of the run, checked before any work.
struct StressOutputs {
    // Empty when the option was not given; later steps test these targets instead of the paths in
    // the settings.
    std::optional<OutputTarget> json;
    std::optional<OutputTarget> events;
    std::optional<OutputTarget> log;
    std::optional<OutputTarget> prometheus;
    std::optional<OutputTarget> html;
    std::vector<std::optional<OutputTarget>> heatmaps;    // one a device
    // Owns the folders. The supervisor gets raw pointers into this vector, so it must neither grow
    // nor go away during the run.
    std::vector<std::optional<EvidenceFolder>> evidence;  // one a device

    // Leaves out the metrics file and the heat maps, because check_outputs refuses "-" for both
    // options.
    bool on_stdout() const {
        for (const auto* output : {&json, &events, &log, &html})
            if (*output && (*output)->kind == OutputTarget::Kind::standard_output) return true;
        return false;
    }
};

bool check_outputs(const StressSettings& settings, const std::vector<PlannedDevice>& devices, StressOutputs& outputs,
                   std::string& error) {
    if (std::string("-") == settings.heatmap_path) {
        error = "--heatmap needs a file name: a PNG does not go to stdout";
        return false;
    }
    if (std::string("-") == settings.prometheus_path) {
        error = "--prometheus needs a file name: the textfile collector reads files";
        return false;
    }
    const struct {
        const char* option;
        const std::string& path;
        std::optional<OutputTarget>& target;
    } named[] = {{"--json", settings.json_path, outputs.json},
                 {"--events", settings.events_path, outputs.events},
                 {"--log", settings.log_path, outputs.log},
                 {"--prometheus", settings.prometheus_path, outputs.prometheus},
                 {"--html", settings.html_path, outputs.html}};
    std::vector<OutputTarget> all;
    for (const auto& output : named) {
        if (output.path.empty()) continue;
        output.target = check_output(output.option, output.path, error);
        if (!output.target) return false;
        all.push_back(*output.target);
    }
    // Several devices name their heat maps after the one given, which must
    // be a file that could be written all the same.
    if (devices.size() > 1 && !settings.heatmap_path.empty() &&
        !check_output("--heatmap", settings.heatmap_path, error))
        return false;
    for (const PlannedDevice& device : devices) {
        auto& heatmap = outputs.heatmaps.emplace_back();
        if (device.heatmap_path.empty()) continue;
        if (!(heatmap = check_output("--heatmap", device.heatmap_path, error))) return false;
        all.push_back(*heatmap);
    }
    // The trusted run's report is read, never written over.
    const std::vector<std::string> inputs =
        settings.golden_report.empty() ? std::vector<std::string>{} : std::vector<std::string>{settings.golden_report};
    if (!check_distinct_outputs(all, inputs, error)) return false;
    // Several devices keep their frames in folders of their own inside it.
    if (devices.size() > 1 && !settings.save_frames_folder.empty() &&
        !EvidenceFolder::open(settings.save_frames_folder, 0, error))
        return false;
    for (const PlannedDevice& device : devices) {
        auto& evidence = outputs.evidence.emplace_back();
        if (!device.save_frames_folder.empty() &&
            !(evidence = EvidenceFolder::open(device.save_frames_folder, settings.save_limit, error)))
            return false;
        for (const OutputTarget& output : all)
            if (evidence && EvidenceFolder::would_write(device.save_frames_folder, output.path)) {
                error = "--save-frames and " + output.option + " both write to " + output.path;
                return false;
            }
    }
    return true;
}

// An empty result means either no target or a failed open with `error` set; the caller must look
// at the target to tell which.
std::optional<TextStream> open_stream(const std::optional<OutputTarget>& target, std::string& error) {
    if (!target) return std::nullopt;
    return TextStream::open(*target, error);
}

// The page of the run, drawn from the report as `artifact-scan report` draws
// it later, with the pictures just written, so both give the same page. A
// heat map without --heatmap exists only in memory.
bool write_html(const OutputTarget& target, const nlohmann::ordered_json& report,
                const std::vector<DeviceOutcome>& outcomes, const StressOutputs& outputs, std::string& error) {
    const auto& html = report["settings"]["html"];
    const std::string page_path = html.is_string() ? html.get<std::string>() : "-";
    // The page's folder is left empty for stdout. With /work as the current folder, "out/run.html"
    // gives /work/out.
    ReportPictures pictures{std::filesystem::current_path(), {},
                            page_path == "-" ? std::filesystem::path() : std::filesystem::absolute(page_path).parent_path(),
                            true};
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
        // One entry a device, left empty where there is no picture to embed, so the indexes still
        // match the outcomes.
        auto& png = pictures.heat_map_pngs.emplace_back();
        const DeviceOutcome& outcome = outcomes[index];
        // run_stress deals with heat maps that have a target before it calls this, so only those
        // without one are encoded here.
        if (outputs.heatmaps[index] || !outcome.heat_map) continue;
        const auto encoded = encode_png(outcome.heat_map->render(outcome.clean_frame), error);
        if (!encoded) return false;
        png = std::string(encoded->begin(), encoded->end());
    }
    const auto page = report_html(report, pictures, error);
    // The target is touched only once the whole page exists, so a failure to build it leaves an
    // earlier file as it was.
    return page && write_output(target, *page, error);
}

// Counts in seconds and keeps the fraction: 1500 ms after the epoch gives 1.5.
double unix_seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

namespace {

// Each device in a process of its own (`own_processes`), or on a thread of
// this one through the same messages.
int run_stress(const StressSettings& asked, const DeviceSource& source, const StopRequest& stop,
               bool own_processes) {
    // As asked, with the trusted run's clean frames once read.
    StressSettings settings = asked;
    std::string error;
    auto devices = plan_devices(settings, source, error);
    // No device where "all" or "gpus" was asked for is a verdict, "not
    // tested", with a report and metrics a fleet's alerts can see.
    const bool several = settings.devices.size() == 1 &&
                         (settings.devices[0] == every_device || settings.devices[0] == every_gpu);
    if (!devices && several) devices = std::vector<PlannedDevice>{{settings.devices[0], "", {}, {}, {}, error}};
    if (!devices) return report_error(error);
    StressOutputs outputs;
    if (!check_outputs(settings, *devices, outputs, error)) return report_error(error);
    const auto checkpoints = CheckpointFolders::make(settings, devices->size(), error);
    if (!checkpoints) return report_error(error);
    if (!settings.golden_report.empty()) {
        auto golden = read_golden_frames(settings, *devices, error);
        if (!golden) return report_error(error);
        settings.golden_frames = std::move(*golden);
    }
    const auto module = load_plugin(settings.plugin_path, error);
    if (!module) return report_error(error);
    const auto plugin = read_plugin_identity(*module, error);
    if (!plugin) return report_error(error);

    std::optional<TextStream> log_stream = open_stream(outputs.log, error);
    if (outputs.log && !log_stream) return report_error(error);
    std::optional<EventLog> events;
    if (outputs.events) {
        auto stream = open_stream(outputs.events, error);
        if (!stream) return report_error(error);
        events.emplace(std::move(*stream), settings.event_findings);
    }
    const auto log = RunLog::install(std::move(log_stream));
    struct LogRestorer {
        ~LogRestorer() { RunLog::uninstall(); }
    } restore_log;

    const RunIdentity identity{settings.host.empty() ? machine_name() : settings.host, utc_now(), *plugin};
    log_line(kiv::LogLevel::info, "plug-in " + identity.plugin.name + " " + identity.plugin.version + " (" +
                                      identity.plugin.build_info + ")");
    log_line(kiv::LogLevel::info, "host " + identity.host + ", started " + identity.started_utc);
    log_line(kiv::LogLevel::info, settings_line(settings, *devices));

    std::optional<MetricsOutput> metrics;
    if (outputs.prometheus) metrics = MetricsOutput{*outputs.prometheus, identity.host, unix_seconds_now()};
    RunFailure failure;
    const SupervisedRun run{settings,
                            identity,
                            *log,
                            events ? &*events : nullptr,
                            stop,
                            failure,
                            own_processes ? nullptr : &*module,
                            own_processes ? nullptr : &source.make,
                            checkpoints.get()};
    std::vector<EvidenceFolder*> evidence;
    for (auto& folder : outputs.evidence) evidence.push_back(folder ? &*folder : nullptr);
    // Nor has it any progress to show.
    const bool no_device = devices->size() == 1 && devices->front().renderer.empty();
    const ProgressStyle style = settings.quiet || no_device ? ProgressStyle::off
                                : redraws_in_place(stderr) ? ProgressStyle::bar
                                                           : ProgressStyle::lines;
    Progress progress(stderr, style, settings.frames, settings.duration_seconds, terminal_size(stderr));
    std::vector<DeviceOutcome> outcomes(devices->size());
    supervise_devices(run, *devices, evidence, progress, std::move(metrics), outcomes);

    // Each failed output is named once, however many devices it stopped.
    std::vector<std::string> write_errors;
    const auto add_write_error = [&](const std::string& message) {
        if (!message.empty() && std::find(write_errors.begin(), write_errors.end(), message) == write_errors.end())
            write_errors.push_back(message);
    };
    for (const DeviceOutcome& outcome : outcomes) add_write_error(outcome.write_error);
    add_write_error(failure.message());
    if (events && !events->close()) add_write_error(events->error());
    if (!log->close()) add_write_error(log->write_error());
    const std::string no_gpu = no_gpu_found(settings, outcomes);
    RunVerdict verdict = run_verdict(outcomes, !write_errors.empty(), settings.duration_seconds, !no_gpu.empty());

    // With the report or a stream on stdout, the summary moves aside to stderr.
    std::FILE* summary_stream = outputs.on_stdout() ? stderr : stdout;
    const std::string summary =
        stress_summary(settings, identity, outcomes, verdict, verdict_in_colour(summary_stream));
    if (!write_text(summary_stream, summary, error)) {
        report_error(error);
        verdict = run_verdict(outcomes, true, settings.duration_seconds, !no_gpu.empty());
    }
    for (const std::string& message : write_errors) report_error(message);
    // No device at all (no renderer) is no device to name here: the result
    // line says why.
    for (const DeviceOutcome& outcome : outcomes)
        if (outcome.end == RunEnd::not_started && !outcome.renderer.empty())
            report_error("device " + outcome.id + " could not be tested: " + outcome.start_error);
    if (!no_gpu.empty()) report_error(no_gpu);
    int status = verdict.exit_status;
    const nlohmann::ordered_json report = stress_report(settings, identity, outcomes, verdict);
    if (outputs.json && !write_json(*outputs.json, report, error)) status = report_error(error);
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
        const DeviceOutcome& outcome = outcomes[index];
        if (outputs.heatmaps[index] && outcome.heat_map &&
            !save_png(*outputs.heatmaps[index], outcome.heat_map->render(outcome.clean_frame), error))
            status = report_error(error);
    }
    if (outputs.html && !write_html(*outputs.html, report, outcomes, outputs, error)) status = report_error(error);
    return status;
}

}  // namespace

int run_stress_command(const StressSettings& settings) {
    StopRequest stop;
    // The second signal, too, leaves the supervisor to write what it holds.
    catch_stop_signals(stop, true);
    // A reader of --events - that goes away is that output's failure.
    ignore_broken_pipes();
    DeviceSource source;
    // The listing (for --device all and gpus) has the hang timeout as its deadline.
    source.list = [&settings, &stop] { return list_devices_in_processes(settings.hang_timeout_seconds, stop); };
    const int status = run_stress(settings, source, stop, true);
    release_stop_signals();
    return status;
}

// Installs no signal handlers and does not change how broken pipes are treated; both are left to
// the caller.
int run_stress_command(const StressSettings& settings, const DeviceSource& source, const StopRequest& stop) {
    return run_stress(settings, source, stop, false);
}

}  // namespace artifact_scan
