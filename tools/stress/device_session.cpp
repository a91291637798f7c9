// SPDX-License-Identifier: MIT
// One device's whole run on its own thread: renderer, scene, scanners, the
// run, and everything given back.

#include "stress/device_session.h"

#include <memory>

#include "common/scanner_session.h"
#include "kiv/log_mgr.h"

namespace artifact_scan {

namespace {

// Builds one device's renderer, render target and scanner sessions, runs the frames on them and
// takes them down again, all on the calling thread. The entry function first fills the outcome
// from the plan; the set-up function then replaces the device description with what the renderer
// reports. A false from set-up becomes a not-started ending with its reason. The reporter hears of
// each stage in turn: device made, running, then judged, or not started.
std::string device_line(const kiv::DeviceInfo& device) {
    std::string line = "device: " + device.api + " \"" + device.name + "\"";
    if (!device.vendor.empty()) line += ", vendor \"" + device.vendor + "\"";
    if (!device.version.empty()) line += ", version \"" + device.version + "\"";
    if (!device.driver.empty()) line += ", driver \"" + device.driver + "\"";
    if (!device.device.empty()) line += ", device \"" + device.device + "\"";
    if (device.cpu_rasteriser) line += " (a CPU rasteriser, not a GPU)";
    return line;
}

// Why the device has no sensors, so that an operator can tell a machine
// that offers none from a tool that failed to read them. A platform without
// any says so whatever the device; a CPU rasteriser has no hardware to
// read, whatever its host's GPUs have; else what was looked for and not found.
std::string sensors_missing(const GpuSensors& sensors, const std::string& renderer, const kiv::DeviceInfo& device) {
    if (!sensors.empty()) return {};
    if (std::string platform = platform_sensors_missing(); !platform.empty()) return platform;
    if (device.cpu_rasteriser)
        return renderer == "software" ? "the software renderer has no sensors" : "a CPU rasteriser has no sensors";
    return sensors.missing();
}

// Sets the device up, runs it and takes it down; false, with the reason,
// when it could not be tested at all.
bool set_up_and_run(const SharedRun& shared, const PlannedDevice& planned, EvidenceFolder* evidence,
                    DeviceOutcome& outcome, DeviceReporter& reporter, std::string& error) {
    const StressSettings& settings = shared.settings;
    // The renderer outlives the scanner sessions declared after it, which
    // give their textures back to it when they end.
    auto setup = shared.make_setup(planned.id, settings.width, settings.height, error);
    if (!setup) return false;
    kiv::Renderer& renderer = *setup->renderer;
    outcome.device = renderer.backend().device_info();
    reporter.device_made(outcome.device);
    kiv::GpuRenderTarget* target = nullptr;
    if (settings.render_target) {
        target = renderer.create_render_target(settings.width, settings.height);
        if (target == nullptr) {
            error = "the " + planned.renderer + " renderer cannot make a render target";
            return false;
        }
    }
    std::unique_ptr<ScannerSession> sync_session;
    std::unique_ptr<ScannerSession> async_session;
    if (runs_sync(settings.mode) && !(sync_session = ScannerSession::open(shared.module, renderer, error))) return false;
    if (runs_async(settings.mode) && !(async_session = ScannerSession::open(shared.module, renderer, error)))
        return false;
    for (ScannerSession* session : {sync_session.get(), async_session.get()})
        if (session != nullptr && target != nullptr) session->scanner().set_render_target(target);

    const GpuSensors sensors = GpuSensors::for_device({outcome.device.drm_device, outcome.device.pci_bus_id},
                                                      {settings.system_root, settings.nvml_library});
    outcome.sensors_missing = sensors_missing(sensors, planned.renderer, outcome.device);
    log_line(kiv::LogLevel::info, device_line(outcome.device));
    if (shared.events != nullptr)
        shared.events->start(planned.id, shared.identity.started_utc, shared.identity.host, planned.renderer,
                             outcome.device,
                             clean_frame_kind(outcome.device, planned.renderer, settings.width, settings.height,
                                              settings.render_target));
    reporter.running();
    const DeviceRig rig{renderer,
                        *setup->scene,
                        target,
                        sync_session ? &sync_session->scanner() : nullptr,
                        async_session ? &async_session->scanner() : nullptr,
                        sensors.empty() ? nullptr : &sensors};
    const RunStreams streams{shared.log, shared.events, evidence, &reporter, &shared.failure};
    if (!run_device(settings, rig, streams, shared.stop, outcome, error)) return false;
    for (auto* session : {&sync_session, &async_session})
        if (*session && !(*session)->shut_down() && outcome.end != RunEnd::lost)
            outcome.add_scanner_fault("release_resources refused the renderer the scanner had scanned");
    // Taking the renderer down follows; a driver may hang there, and what
    // was judged is the supervisor's already.
    reporter.judged(outcome);
    return true;
}

}  // namespace

void drive_device(const SharedRun& shared, const PlannedDevice& planned, EvidenceFolder* evidence,
                  DeviceOutcome& outcome, DeviceReporter& reporter) {
    if (shared.several) kiv::set_thread_log_context(planned.id);
    outcome.id = planned.id;
    outcome.renderer = planned.renderer;
    // The listed description serves until a renderer exists, so a device that fails before then
    // still has one.
    outcome.device = planned.listed;
    outcome.heatmap_path = planned.heatmap_path;
    outcome.save_frames_folder = planned.save_frames_folder;
    std::string error;
    if (!set_up_and_run(shared, planned, evidence, outcome, reporter, error)) {
        outcome.end = RunEnd::not_started;
        outcome.start_error = error;
        log_line(kiv::LogLevel::error, "device " + planned.id + " could not be tested: " + error);
        if (shared.events != nullptr) shared.events->start_failed(planned.id, planned.renderer, error);
        reporter.not_started(error);
    }
    if (shared.several) kiv::set_thread_log_context("");
}

}  // namespace artifact_scan
