/*
 * Turns a finished StressOutcome into an ordered JSON document, keeping the keys in the order they
 * are written here. Small helpers convert positions, path totals and frame records, and
 * stress_report joins them with the settings and the rates it works out. Nested pairs whose first
 * part is a string become JSON objects, which is how the braced lists below get their shape.
 * Nothing in the outcome is changed.
 */
#include "stress_report.h"

#include "exit_status.h"
#include "kiv/version.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// A negative x stands for "no position" and becomes null, so readers never meet a made-up
// coordinate.
Json position_json(PixelPosition position) {
    if (position.x < 0) return nullptr;
    return {{"x", position.x}, {"y", position.y}};
}

Json first_json(const std::optional<FirstArtifact>& first) {
    if (!first) return nullptr;
    return {{"frame", first->frame}, {"x", first->position.x}, {"y", first->position.y}};
}

// A path that did not run becomes null, which keeps it apart from one that ran and found nothing,
// whose counts are 0.
Json path_json(const PathTotals& totals) {
    if (!totals.ran) return nullptr;
    return {{"frames_with_artifacts", totals.frames_with_artifacts},
            {"total_artifacts", totals.total_artifacts},
            {"max_artifacts", totals.max_artifacts},
            {"first_artifact", first_json(totals.first)},
            {"expected_frames_with_artifacts", totals.expected_frames},
            {"expected_total_artifacts", totals.expected_total},
            {"scanner_total", totals.scanner_total},
            {"scanner_max", totals.scanner_max}};
}

// The width is needed to turn the expected first pixel index into x and y.
Json frame_json(const FrameRecord& record, unsigned width) {
    Json frame = {{"frame", record.frame},
                  {"injected_pixels", record.injected},
                  {"expected_artifacts", record.expected.count},
                  {"expected_first", position_json(position_of(record.expected.first_index, width))}};
    // Unlike the summary, a frame leaves out the key of a path that has no result. The async key
    // can also be missing for a single frame whose hand-over was not accepted in time.
    if (record.sync_count)
        frame["sync"] = {{"artifacts", *record.sync_count}, {"first", position_json(record.sync_position)}};
    if (record.async_found)
        frame["async"] = {{"found", *record.async_found}, {"first", position_json(record.async_position)}};
    return frame;
}

}  // namespace

Json stress_report(const StressSettings& settings, const PluginIdentity& plugin, const StressOutcome& outcome,
                   int exit_status) {
    Json frames = Json::array();
    for (const FrameRecord& record : outcome.frames) frames.push_back(frame_json(record, outcome.clean_frame.width));
    const double pixels = static_cast<double>(outcome.clean_frame.pixel_count()) * outcome.frames.size();
    // Keeps the rates finite when no time was measured. For example, 300 frames of 1000x1000 in 5
    // s give 60 frames/s and 60 megapixels/s.
    const double seconds = outcome.elapsed_seconds > 0 ? outcome.elapsed_seconds : 1e-9;
    return {
        {"tool", {{"name", "artifact-scan"}, {"version", kiv::version_text}}},
        {"plugin",
         {{"name", plugin.name}, {"version", plugin.version}, {"type", plugin.type}, {"build_info", plugin.build_info}}},
        {"settings",
         {{"renderer", settings.renderer},
          {"width", settings.width},
          {"height", settings.height},
          {"render_target", settings.render_target},
          {"mode", mode_name(settings.mode)},
          {"fast_scan", settings.fast_scan},
          {"frames", settings.frames ? Json(*settings.frames) : Json(nullptr)},
          {"duration_seconds", settings.duration_seconds ? Json(*settings.duration_seconds) : Json(nullptr)},
          {"fault_rate", settings.fault_rate},
          {"fault_pixels", settings.fault_pixels},
          {"seed", settings.seed}}},
        {"frames", std::move(frames)},
        {"summary",
         {{"frames_scanned", outcome.frames.size()},
          {"elapsed_seconds", outcome.elapsed_seconds},
          {"frames_per_second", static_cast<double>(outcome.frames.size()) / seconds},
          {"megapixels_per_second", pixels / seconds / 1e6},
          {"injected", {{"frames", outcome.injected_frames}, {"pixels", outcome.injected_pixels}}},
          {"sync", path_json(outcome.sync)},
          {"async", path_json(outcome.async)},
          {"async_log_lines", outcome.async_log_lines >= 0 ? Json(outcome.async_log_lines) : Json(nullptr)},
          {"scanner_faults", outcome.scanner_fault_count},
          {"scanner_fault_messages", outcome.scanner_faults},
          {"exit_status", exit_status},
          {"result", exit_status_meaning(exit_status)}}},
    };
}

}  // namespace artifact_scan
