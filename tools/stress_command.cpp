/*
 * Carries out one stress run from checked options to exit status. Outputs are checked and opened
 * first, then the plug-in, renderer and scanner sessions are set up, and run_device fills a
 * DeviceOutcome that the later steps read. After the run the sessions are shut down, the verdict
 * is taken, the event stream and log are closed, and the summary, JSON report, heat map and page
 * are written in that order. A failure during setup returns at once, whereas a failed output after
 * the run changes the status and lets the remaining outputs go ahead. Objects are declared in the
 * order they depend on each other, since they are destroyed in reverse.
 */
#include "stress_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device_run.h"
#include "exit_status.h"
#include "host_system.h"
#include "json_output.h"
#include "png_writer.h"
#include "report_html.h"
#include "scanner_session.h"
#include "stop_signals.h"
#include "stress_report.h"
#include "stress_summary.h"

namespace artifact_scan {

namespace {

std::string settings_line(const StressSettings& settings) {
    // snprintf never writes past the buffer and always ends the text, so a very long renderer name
    // cuts the line short instead of overrunning it.
    char text[320];
    std::snprintf(text, sizeof text,
                  "stress %ux%u %s %s, mode %s, %s scan, fault rate %g, %u pixels a faulty frame, seed %llu",
                  settings.width, settings.height, settings.renderer.c_str(),
                  settings.render_target ? "render target" : "framebuffer", mode_name(settings.mode),
                  settings.fast_scan ? "fast" : "full", settings.fault_rate, settings.fault_pixels,
                  static_cast<unsigned long long>(settings.seed));
    return text;
}

// The API and name are printed in any case, the other fields only when they are not empty, so the
// log shows no empty quotes.
std::string device_line(const kiv::DeviceInfo& device) {
    std::string line = "device: " + device.api + " \"" + device.name + "\"";
    if (!device.vendor.empty()) line += ", vendor \"" + device.vendor + "\"";
    if (!device.version.empty()) line += ", version \"" + device.version + "\"";
    if (!device.driver.empty()) line += ", driver \"" + device.driver + "\"";
    if (!device.device.empty()) line += ", device \"" + device.device + "\"";
    if (device.cpu_rasteriser) line += " (a CPU rasteriser, not a GPU)";
    return line;
}

// Every output of the run, checked before any work.
struct StressOutputs {
    std::optional<OutputTarget> json;
    std::optional<OutputTarget> events;
    std::optional<OutputTarget> log;
    std::optional<OutputTarget> heatmap;
    std::optional<OutputTarget> html;
    std::optional<EvidenceFolder> evidence;

    // Tells whether stdout already belongs to machine-readable output. The heat map is left out
    // because check_outputs refuses stdout for it.
    bool on_stdout() const {
        for (const auto* output : {&json, &events, &log, &html})
            if (*output && (*output)->kind == OutputTarget::Kind::standard_output) return true;
        return false;
    }
};

// Fills outputs as it checks them and returns false with a reason in error at the first problem.
// An option without a path leaves its target empty, which later code takes as "not asked for".
bool check_outputs(const StressSettings& settings, StressOutputs& outputs, std::string& error) {
    // The table holds references into settings and outputs, so assigning output.target in the loop
    // stores straight into the caller's StressOutputs.
    const struct {
        const char* option;
        const std::string& path;
        std::optional<OutputTarget>& target;
    } named[] = {{"--json", settings.json_path, outputs.json},
                 {"--events", settings.events_path, outputs.events},
                 {"--log", settings.log_path, outputs.log},
                 {"--heatmap", settings.heatmap_path, outputs.heatmap},
                 {"--html", settings.html_path, outputs.html}};
    std::vector<OutputTarget> all;
    for (const auto& output : named) {
        if (output.path.empty()) continue;
        output.target = check_output(output.option, output.path, error);
        if (!output.target) return false;
        all.push_back(*output.target);
    }
    if (std::string("-") == settings.heatmap_path) {
        error = "--heatmap needs a file name: a PNG does not go to stdout";
        return false;
    }
    // This check compares the targets with each other, so it has to wait until the loop has
    // gathered them all.
    if (!check_distinct_outputs(all, {}, error)) return false;
    // The evidence folder is opened last, so a bad file option ends the command before the folder
    // is touched.
    if (!settings.save_frames_folder.empty()) {
        outputs.evidence = EvidenceFolder::open(settings.save_frames_folder, settings.save_limit, error);
        if (!outputs.evidence) return false;
    }
    return true;
}

// An empty result means either that the output was not asked for or that it could not be opened.
// Callers test the target as well to tell the two apart.
std::optional<TextStream> open_stream(const std::optional<OutputTarget>& target, std::string& error) {
    if (!target) return std::nullopt;
    return TextStream::open(*target, error);
}

// The page of the run. Without --heatmap the heat map exists only in memory.
bool write_html(const OutputTarget& target, const nlohmann::ordered_json& report, const DeviceOutcome& outcome,
                bool heat_map_written, std::string& error) {
    ReportPictures pictures{std::filesystem::current_path(), std::nullopt};
    // The picture is encoded into the page's data only when --heatmap was not given and the run
    // made a heat map.
    if (!heat_map_written && outcome.heat_map) {
        const auto png = encode_png(outcome.heat_map->render(outcome.clean_frame), error);
        if (!png) return false;
        pictures.heat_map_png = std::string(png->begin(), png->end());
    }
    const auto page = report_html(report, pictures, error);
    // If no page could be made, nothing is written and error keeps the reason from report_html.
    return page && write_output(target, *page, error);
}

}  // namespace

// The stop request lives on this stack frame, so the signal handling that refers to it is released
// before the function returns.
int run_stress_command(const StressSettings& settings) {
    StopRequest stop;
    catch_stop_signals(stop);
    const int status = run_stress_command(settings, make_render_setup, stop);
    release_stop_signals();
    return status;
}

int run_stress_command(const StressSettings& settings, const RenderSetupMaker& make_setup, const StopRequest& stop) {
    std::string error;
    StressOutputs outputs;
    if (!check_outputs(settings, outputs, error)) return report_error(error);
    // The module is declared ahead of the sessions opened from it, so it is destroyed after them.
    const auto module = load_plugin(settings.plugin_path, error);
    if (!module) return report_error(error);

    std::optional<TextStream> log_stream = open_stream(outputs.log, error);
    // An absent stream is an error only if --log was given.
    if (outputs.log && !log_stream) return report_error(error);
    std::optional<EventLog> events;
    if (outputs.events) {
        auto stream = open_stream(outputs.events, error);
        if (!stream) return report_error(error);
        events.emplace(std::move(*stream));
    }
    const auto log = HostLog::install(std::move(log_stream));
    // Takes the host log out of use on every return from here on. Being declared before the
    // renderer and the sessions, it is destroyed after them, so whatever they log while closing
    // still finds the log installed.
    struct LogRestorer {
        ~LogRestorer() { HostLog::uninstall(); }
    } restore_log;

    // The renderer outlives the scanner sessions declared after it, which
    // give their textures back to it when they end.
    auto setup = make_setup(settings.renderer, settings.width, settings.height, error);
    if (!setup) return report_error(error);
    kiv::Renderer& renderer = *setup->renderer;
    // Stays null when drawing to the framebuffer, and the code that receives it treats null as
    // exactly that.
    kiv::GpuRenderTarget* target = nullptr;
    if (settings.render_target) {
        target = renderer.create_render_target(settings.width, settings.height);
        if (target == nullptr) return report_error("the " + settings.renderer + " renderer cannot make a render target");
    }
    std::unique_ptr<ScannerSession> sync_session;
    std::unique_ptr<ScannerSession> async_session;
    // Opens a session only for a path the mode uses. Each path has its own scanner because the
    // totals read back at the end must belong to that path alone.
    if (runs_sync(settings.mode) && !(sync_session = ScannerSession::open(*module, renderer, error)))
        return report_error(error);
    if (runs_async(settings.mode) && !(async_session = ScannerSession::open(*module, renderer, error)))
        return report_error(error);
    for (ScannerSession* session : {sync_session.get(), async_session.get()})
        if (session != nullptr && target != nullptr) session->scanner().set_render_target(target);

    // Either session can name the plug-in, and sync is preferred when both exist. This relies on
    // the mode having opened at least one.
    const RunIdentity identity{host_name(), utc_now(), (sync_session ? sync_session : async_session)->identity()};
    DeviceOutcome outcome;
    outcome.renderer = settings.renderer;
    outcome.device = renderer.backend().device_info();
    log_line(kiv::LogLevel::info, "plug-in " + identity.plugin.name + " " + identity.plugin.version + " (" +
                                      identity.plugin.build_info + ")");
    log_line(kiv::LogLevel::info, device_line(outcome.device));
    log_line(kiv::LogLevel::info, "host " + identity.host + ", started " + identity.started_utc);
    log_line(kiv::LogLevel::info, settings_line(settings));
    if (events) events->start(identity.started_utc, identity.host, settings.renderer, outcome.device);

    const GpuSensors sensors = GpuSensors::for_drm_device(outcome.device.drm_device, settings.system_root);
    // The rig lends pointers to objects owned by this function. A null scanner means that the path
    // does not run, and null sensors mean that none were found.
    const DeviceRig rig{renderer,
                        *setup->scene,
                        target,
                        sync_session ? &sync_session->scanner() : nullptr,
                        async_session ? &async_session->scanner() : nullptr,
                        sensors.empty() ? nullptr : &sensors};
    const RunStreams streams{*log, events ? &*events : nullptr, outputs.evidence ? &*outputs.evidence : nullptr};
    if (!run_device(settings, rig, streams, stop, outcome, error)) return report_error(error);
    // The sessions are shut down by hand because a refusal must end the command with an error,
    // which a destructor could not report.
    for (auto* session : {&sync_session, &async_session})
        if (*session && !(*session)->shut_down()) return report_error("the scanner refused to give its resources back");

    // The verdict judges the device run alone and goes into the log and events before they are
    // closed. The exit status can still turn into an error afterwards.
    const int verdict = verdict_status(outcome);
    log_line(kiv::LogLevel::info, "finished: " + std::to_string(outcome.frames_scanned) + " frames, " +
                                      run_end_name(outcome.end) + ", " + verdict_text(outcome) + " (exit status " +
                                      std::to_string(verdict) + ")");
    if (events) {
        events->end(outcome.elapsed_seconds, outcome, verdict);
        events->close();
        // Asked only after close(), so that a failure while closing counts too. An earlier write
        // error is kept, as the first one is the one reported.
        if (events->failed() && outcome.write_error.empty()) outcome.write_error = events->error();
    }
    if (!log->close() && outcome.write_error.empty()) outcome.write_error = log->write_error();
    // A lost log or event line makes the command fail even when the device passed.
    int status = outcome.write_error.empty() ? verdict : exit_error;

    // With the report or a stream on stdout, the summary moves aside to stderr.
    std::FILE* summary_stream = outputs.on_stdout() ? stderr : stdout;
    if (!write_text(summary_stream, stress_summary(settings, identity, outcome, status), error)) {
        report_error(error);
        status = exit_error;
    }
    if (!outcome.write_error.empty()) report_error(outcome.write_error);
    // Built after the summary is written, so its exit status includes a failure there. Failures
    // from here on show only in the returned status.
    const nlohmann::ordered_json report = stress_report(settings, identity, outcome, status);
    // Each output below is tried even if the one before it failed, and any failure sets the
    // status.
    if (outputs.json && !write_json(*outputs.json, report, error)) status = report_error(error);
    if (outputs.heatmap && outcome.heat_map &&
        !save_png(*outputs.heatmap, outcome.heat_map->render(outcome.clean_frame), error))
        status = report_error(error);
    // The page is drawn from the report, as `artifact-scan report` draws it
    // later, with the pictures just written, so both give the same page.
    if (outputs.html && !write_html(*outputs.html, report, outcome, outputs.heatmap.has_value(), error))
        status = report_error(error);
    return status;
}

}  // namespace artifact_scan
