// SPDX-License-Identifier: MIT
// The stress run's JSON report.

#include "outputs/stress_report.h"

#include "kiv/version.h"
#include "platform/stop_signals.h"
#include "outputs/sensor_json.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// Builds the JSON report of a stress run from outcomes that are already complete. Small helpers
// each turn one piece of a DeviceOutcome into JSON, with null standing for an optional piece that
// is absent. device_report() assembles those pieces for one device, and stress_report() sets the
// device parts beside the run's settings, identity and verdict. Json is the ordered variant, so
// keys come out in the order they are written here. Nothing is judged in these functions: each
// device's verdict comes from verdict_status() and verdict_text(), and the run's verdict is passed
// in.
Json optional_text(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Null means no artifact or error position was recorded, so a reader can tell it from a real
// position at (0, 0).
Json first_json(const std::optional<FramePosition>& first) {
    if (!first) return nullptr;
    return {{"frame", first->frame}, {"x", first->position.x}, {"y", first->position.y}};
}

// A path that did not run is null as a whole; one that ran and found nothing is an object with
// zero counts. The two must stay distinct.
Json path_json(const PathTally& tally) {
    if (!tally.ran) return nullptr;
    return {{"frames_with_artifacts", tally.frames_with_artifacts},
            {"total_artifacts", tally.total_artifacts},
            {"max_artifacts", tally.max_artifacts},
            {"first_artifact", first_json(tally.first)},
            {"expected_frames_with_artifacts", tally.expected_frames},
            {"expected_total_artifacts", tally.expected_total},
            {"scanner_total", tally.scanner_total},
            {"scanner_max", tally.scanner_max}};
}

Json totals_json(const Totals& totals) {
    return {{"frames", totals.frames},
            {"gpu_error_frames", totals.gpu_error_frames},
            {"gpu_error_pixels", totals.gpu_error_pixels},
            {"injected_frames", totals.injected_frames},
            {"scanner_faults", totals.scanner_faults}};
}

Json intervals_json(const std::vector<IntervalStats>& intervals) {
    Json series = Json::array();
    for (const IntervalStats& interval : intervals) {
        // The rate covers this interval alone, not the run so far: 300 frames added in 5 seconds
        // give 60.
        Json entry = {{"end_seconds", interval.end_seconds},
                      {"seconds", interval.seconds},
                      {"frames_per_second", static_cast<double>(interval.added.frames) / interval.seconds}};
        // Merges the totals into the entry itself instead of nesting them, so their keys sit
        // beside end_seconds. update() overwrites a key that is already there, so a key added to
        // totals_json() must not reuse one of the three above.
        entry.update(totals_json(interval.added));
        // Without readings the key is left out altogether, unlike the null used elsewhere in the
        // report.
        if (!interval.sensors.empty()) entry["sensors"] = sensor_values_json(interval.sensors);
        series.push_back(std::move(entry));
    }
    return series;
}

// A frame flagged with a GPU error is given that reason whatever else it held; "injected" is the
// reason for the rest. The file names go in as they stand, without optional_text().
Json evidence_json(const std::vector<Evidence>& evidence) {
    Json list = Json::array();
    for (const Evidence& entry : evidence)
        list.push_back({{"frame", entry.frame},
                        {"reason", entry.gpu_error ? "gpu_error" : "injected"},
                        {"read_back", entry.read_back},
                        {"differing_pixels", entry.differing_pixels},
                        {"gpu_error_pixels", entry.gpu_error_pixels},
                        {"frame_file", entry.frame_file},
                        {"reference_file", entry.reference_file},
                        {"diff_file", entry.diff_file}});
    return list;
}

// Takes anything that can be tested and dereferenced, such as std::optional. For an optional the
// test is for presence, not for value, so one that holds 0 is written as 0 and only an empty one
// as null.
Json optional_number(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// Gives an object only for the ends that is_device_failure() accepts, so an interrupted or
// completed run has null here. "kind" uses the same run_end_name() text as "ended" in the run
// part.
Json failure_json(const DeviceOutcome& outcome) {
    if (!is_device_failure(outcome.end)) return nullptr;
    const DeviceFailure& failure = outcome.failure;
    return {{"kind", run_end_name(outcome.end)},
            {"frame", failure.frame},
            {"seconds", failure.seconds},
            {"starting", failure.starting},
            {"teardown", failure.teardown},
            {"detail", failure.detail},
            {"detected_utc", failure.detected_utc},
            {"last_frame_seconds", optional_number(failure.last_frame_seconds)},
            {"last_frame_utc", optional_text(failure.last_frame_utc)}};
}

// What shapes a device's frames; the same for every device of a run.
Json frame_settings_json(const StressSettings& settings) {
    // Both device_report() and stress_report() start from this object, so a key added here shows
    // up in each device's part and in the run's settings.
    return {{"width", settings.width},
            {"height", settings.height},
            {"render_target", settings.render_target},
            {"mode", mode_name(settings.mode)},
            {"fast_scan", settings.fast_scan},
            {"frames", optional_number(settings.frames)},
            {"duration_seconds", optional_number(settings.duration_seconds)},
            {"interval_seconds", settings.interval_seconds},
            {"fault_rate", settings.fault_rate},
            {"fault_pixels", settings.fault_pixels},
            {"seed", settings.seed}};
}

}  // namespace

Json device_report(const StressSettings& settings, const DeviceOutcome& outcome) {
    const kiv::DeviceInfo& device = outcome.device;
    // Keeps the rates below finite when no time was recorded: 0 frames over 1e-9 s is 0, where 0 /
    // 0 would be NaN, which the JSON library writes as null. Only the divisor is replaced;
    // elapsed_seconds is reported as it is. For example, 600 frames of 1920x1080 in 10 s give 60
    // frames and 124.416 megapixels per second.
    const double seconds = outcome.elapsed_seconds > 0 ? outcome.elapsed_seconds : 1e-9;
    // Every frame has the size asked for, whether or not the clean frame came back with the outcome.
    const double pixels = static_cast<double>(settings.width) * static_cast<double>(settings.height) *
                          static_cast<double>(outcome.frames_scanned);
    const int status = verdict_status(outcome);
    // Both branches of each conditional are wrapped in Json because they need a common type. The
    // tests follow how each field marks absence: a stop signal of 0 is none, while async_log_lines
    // is absent only below 0, so a count of 0 is reported as a number. The heat map's path is null
    // when there is no heat map, even if a path is set.
    return {
        {"id", outcome.id},
        {"renderer", outcome.renderer},
        {"device",
         {{"api", device.api},
          {"name", device.name},
          {"vendor", optional_text(device.vendor)},
          {"version", optional_text(device.version)},
          {"driver", optional_text(device.driver)},
          {"device", optional_text(device.device)},
          {"drm_device", optional_text(device.drm_device)},
          {"cpu_rasteriser", device.cpu_rasteriser}}},
        {"sensors", sensor_list_json(outcome.intervals)},
        {"sensors_missing", optional_text(sensors_missing_text(outcome))},
        {"settings", frame_settings_json(settings)},
        {"outputs",
         {{"heatmap", outcome.heat_map ? optional_text(outcome.heatmap_path) : Json(nullptr)},
          {"save_frames", optional_text(outcome.save_frames_folder)}}},
        {"heat_map", outcome.heat_map ? Json{{"gpu_error_hits_most", outcome.heat_map->most_hits(HeatLayer::gpu_errors)},
                                              {"injected_hits_most", outcome.heat_map->most_hits(HeatLayer::injected)}}
                                        : Json(nullptr)},
        {"start_error", optional_text(outcome.start_error)},
        {"run",
         {{"frames_scanned", outcome.frames_scanned},
          {"elapsed_seconds", outcome.elapsed_seconds},
          {"frames_per_second", static_cast<double>(outcome.frames_scanned) / seconds},
          {"megapixels_per_second", pixels / seconds / 1e6},
          {"ended", run_end_name(outcome.end)},
          {"signal", outcome.stop_signal != 0 ? Json(stop_signal_name(outcome.stop_signal)) : Json(nullptr)},
          {"write_error", optional_text(outcome.write_error)},
          {"planned_seconds", optional_number(settings.duration_seconds)},
          {"failure", failure_json(outcome)}}},
        {"gpu_errors",
         {{"frames", outcome.gpu_errors.frames},
          {"pixels", outcome.gpu_errors.pixels},
          {"first", first_json(outcome.gpu_errors.first)},
          {"first_frames", outcome.gpu_errors.first_frames}}},
        {"injected",
         {{"frames", outcome.injected.frames},
          {"pixels", outcome.injected.pixels},
          {"visible_pixels", outcome.injected.visible_pixels}}},
        {"sync", path_json(outcome.sync)},
        {"async", path_json(outcome.async)},
        {"async_log_lines", outcome.async_log_lines >= 0 ? Json(outcome.async_log_lines) : Json(nullptr)},
        {"scanner_faults", {{"count", outcome.scanner_faults.count}, {"messages", outcome.scanner_faults.messages}}},
        {"intervals", intervals_json(outcome.intervals)},
        {"evidence", evidence_json(outcome.evidence)},
        // Null for a device that never drew a frame.
        {"clean_frame", outcome.clean_check.kind.api.empty() ? Json(nullptr) : clean_frame_json(outcome.clean_check)},
        {"verdict", {{"exit_status", status}, {"result", verdict_text(outcome, settings.duration_seconds)}}},
    };
}

Json stress_report(const StressSettings& settings, const RunIdentity& identity,
                   const std::vector<DeviceOutcome>& devices, const RunVerdict& verdict) {
    const PluginIdentity& plugin = identity.plugin;
    // The run's settings are the frame settings plus what concerns the run as a whole, such as its
    // device list and output paths. The device parts carry only the frame settings.
    Json settings_part = frame_settings_json(settings);
    settings_part.update(Json{{"devices", settings.devices},
                              {"log", optional_text(settings.log_path)},
                              {"events", optional_text(settings.events_path)},
                              {"heatmap", optional_text(settings.heatmap_path)},
                              {"html", optional_text(settings.html_path)},
                              {"prometheus", optional_text(settings.prometheus_path)},
                              {"save_frames", optional_text(settings.save_frames_folder)},
                              {"golden", optional_text(settings.golden_report)},
                              {"save_limit", settings.save_limit},
                              {"save_injected", settings.save_injected}});
    // Parts keep the order of `devices`; with no devices this stays an empty array, not null.
    Json device_parts = Json::array();
    for (const DeviceOutcome& device : devices) device_parts.push_back(device_report(settings, device));
    // The two moved values are not used again after this. The exit status and result come from
    // `verdict` as given, and are not worked out from the device parts.
    return {
        {"schema_version", report_schema_version},
        {"tool", {{"name", "artifact-scan"}, {"version", kiv::version_text}}},
        {"plugin",
         {{"name", plugin.name}, {"version", plugin.version}, {"type", plugin.type}, {"build_info", plugin.build_info}}},
        {"host", {{"name", identity.host}, {"started_utc", identity.started_utc}}},
        {"settings", std::move(settings_part)},
        {"devices", std::move(device_parts)},
        {"verdict", {{"exit_status", verdict.exit_status}, {"result", verdict.result}}},
    };
}

}  // namespace artifact_scan
