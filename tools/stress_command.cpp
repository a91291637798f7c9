#include "stress_command.h"

#include <cstdio>

#include "exit_status.h"
#include "json_output.h"
#include "png_writer.h"
#include "renderer_choice.h"
#include "scanner_session.h"
#include "stress_report.h"
#include "stress_run.h"
#include "stress_summary.h"

namespace artifact_scan {

namespace {

std::string settings_line(const StressSettings& settings) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "stress %ux%u %s %s, mode %s, %s scan, fault rate %g, %u pixels a faulty frame, seed %llu",
                  settings.width, settings.height, settings.renderer.c_str(),
                  settings.render_target ? "render target" : "framebuffer", mode_name(settings.mode),
                  settings.fast_scan ? "fast" : "full", settings.fault_rate, settings.fault_pixels,
                  static_cast<unsigned long long>(settings.seed));
    return text;
}

}  // namespace

int run_stress_command(const StressSettings& settings) {
    std::string error;
    const auto module = load_plugin(settings.plugin_path, error);
    if (!module) return report_error(error);
    const auto log = HostLog::install(settings.log_path, error);
    if (!log) return report_error(error);
    struct LogRestorer {
        ~LogRestorer() { HostLog::uninstall(); }
    } restore_log;

    // The renderer outlives the scanner sessions declared after it, which
    // give their textures back to it when they end.
    const auto renderer = make_renderer(settings.renderer, settings.width, settings.height, error);
    if (!renderer) return report_error(error);
    // A GPU gets the shader scene that loads it; the software renderer draws its own.
    std::unique_ptr<GpuScene> gpu_scene;
    if (settings.renderer == "opengl") {
        gpu_scene = GpuScene::create(renderer->backend(), error);
        if (!gpu_scene) return report_error(error);
        log_line(kiv::LogLevel::info, "renderer: " + gpu_scene->device_description());
    }
    kiv::GpuRenderTarget* target = nullptr;
    if (settings.render_target) {
        target = renderer->create_render_target(settings.width, settings.height);
        if (target == nullptr) return report_error("the " + settings.renderer + " renderer cannot make a render target");
    }
    std::unique_ptr<ScannerSession> sync_session;
    std::unique_ptr<ScannerSession> async_session;
    if (runs_sync(settings.mode) && !(sync_session = ScannerSession::open(*module, *renderer, error)))
        return report_error(error);
    if (runs_async(settings.mode) && !(async_session = ScannerSession::open(*module, *renderer, error)))
        return report_error(error);
    for (ScannerSession* session : {sync_session.get(), async_session.get()})
        if (session != nullptr && target != nullptr) session->scanner().set_render_target(target);
    const PluginIdentity plugin = (sync_session ? sync_session : async_session)->identity();
    log_line(kiv::LogLevel::info, "plug-in " + plugin.name + " " + plugin.version + " (" + plugin.build_info + ")");
    log_line(kiv::LogLevel::info, settings_line(settings));

    StressOutcome outcome;
    const StressRig rig{*renderer, target, sync_session ? &sync_session->scanner() : nullptr,
                        async_session ? &async_session->scanner() : nullptr, *log, gpu_scene.get()};
    if (!run_stress(settings, rig, outcome, error)) return report_error(error);
    for (auto* session : {&sync_session, &async_session})
        if (*session && !(*session)->shut_down()) return report_error("the scanner refused to give its resources back");

    const int status = outcome.scanner_fault_count > 0 ? exit_scanner_fault
                       : outcome.artifacts_found()     ? exit_artifacts_found
                                                       : exit_no_artifacts;
    const std::string summary = stress_summary(settings, outcome, status);
    // With the report on stdout, the summary moves aside to stderr.
    std::FILE* summary_stream = settings.json_path == "-" ? stderr : stdout;
    std::fputs(summary.c_str(), summary_stream);
    std::fflush(summary_stream);
    log_line(kiv::LogLevel::info, "finished: " + std::to_string(outcome.frames.size()) + " frames, " +
                                      exit_status_meaning(status) + " (exit status " + std::to_string(status) + ")");

    int written_status = status;
    if (!settings.json_path.empty() &&
        !write_json(settings.json_path, stress_report(settings, plugin, outcome, status), error))
        written_status = report_error(error);
    if (!settings.heatmap_path.empty() && outcome.heat_map &&
        !save_png(settings.heatmap_path, outcome.heat_map->render(outcome.clean_frame), error))
        written_status = report_error(error);
    return written_status;
}

}  // namespace artifact_scan
