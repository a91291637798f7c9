// SPDX-License-Identifier: MIT
// The messages between the supervisor and a device's process.

#include "stress/device_protocol.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

namespace artifact_scan {

namespace {

using Json = nlohmann::json;

// Turns jobs, outcomes and intervals into JSON and back, and the per-frame totals into a line of
// plain numbers. Each writer has a reader that must change with it, because several records are
// arrays read by position. An outcome message repeats the tallies in full but carries evidence
// only from a given index on, so read_outcome has to be applied to the same outcome in the order
// of sending. read_job turns JSON errors into a false return, while read_outcome and read_interval
// let them reach the caller.
template <typename T>
Json optional_value(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// A missing key and a null both give no value; null is what optional_value writes for an empty
// optional.
template <typename T>
std::optional<T> read_optional(const Json& json, const char* key) {
    if (!json.contains(key) || json[key].is_null()) return std::nullopt;
    return json[key].get<T>();
}

// No position becomes null, which read_first turns back into an empty optional because it is not
// an array.
Json first_json(const std::optional<FramePosition>& first) {
    if (!first) return nullptr;
    return {first->frame, first->position.x, first->position.y};
}

std::optional<FramePosition> read_first(const Json& json) {
    // Any shape other than frame, x, y counts as no position instead of an error.
    if (!json.is_array() || json.size() != 3) return std::nullopt;
    return FramePosition{json[0].get<std::uint64_t>(), {json[1].get<int>(), json[2].get<int>()}};
}

Json path_json(const PathTally& tally) {
    // Each inner pair starts with a string, so nlohmann makes an object of the braces. A list that
    // lacks this pattern, like the three numbers in first_json, becomes an array.
    return {{"ran", tally.ran},
            {"frames_with_artifacts", tally.frames_with_artifacts},
            {"total_artifacts", tally.total_artifacts},
            {"max_artifacts", tally.max_artifacts},
            {"first", first_json(tally.first)},
            {"expected_frames", tally.expected_frames},
            {"expected_total", tally.expected_total},
            {"scanner_total", tally.scanner_total},
            {"scanner_max", tally.scanner_max}};
}

// at() throws on a missing key, so an incomplete record is refused instead of being read as zeros.
PathTally read_path(const Json& json) {
    PathTally tally;
    tally.ran = json.at("ran");
    tally.frames_with_artifacts = json.at("frames_with_artifacts");
    tally.total_artifacts = json.at("total_artifacts");
    tally.max_artifacts = json.at("max_artifacts");
    tally.first = read_first(json.at("first"));
    tally.expected_frames = json.at("expected_frames");
    tally.expected_total = json.at("expected_total");
    tally.scanner_total = json.at("scanner_total");
    tally.scanner_max = json.at("scanner_max");
    return tally;
}

// The read-back names evidence entries point to.
const char* read_back_name(const std::string& name) {
    // Returns the literal and not the argument's characters: Evidence::read_back is a bare pointer
    // and would dangle once the parsed string is gone. The literals live as long as the program.
    for (const char* known : {"sync", "async", "tool"})
        if (name == known) return known;
    // An unknown name gives the same empty text the field starts with.
    return "";
}

}  // namespace

Json device_info_json(const kiv::DeviceInfo& device) {
    return {{"api", device.api},         {"name", device.name},     {"vendor", device.vendor},
            {"version", device.version}, {"driver", device.driver}, {"device", device.device},
            {"drm_device", device.drm_device}, {"cpu_rasteriser", device.cpu_rasteriser}};
}

// Unlike read_path, this accepts missing keys and uses the defaults given here. A value of the
// wrong type still throws.
kiv::DeviceInfo read_device_info(const Json& json) {
    kiv::DeviceInfo device;
    device.api = json.value("api", "");
    device.name = json.value("name", "");
    device.vendor = json.value("vendor", "");
    device.version = json.value("version", "");
    device.driver = json.value("driver", "");
    device.device = json.value("device", "");
    device.drm_device = json.value("drm_device", "");
    device.cpu_rasteriser = json.value("cpu_rasteriser", false);
    return device;
}

// The list of devices, the run-wide frames folder and the planned device's problem are not sent:
// the job describes one device, and that device's own folder goes under "device".
Json job_json(const DeviceJob& job) {
    const StressSettings& s = job.settings;
    return {{"settings",
             {{"plugin_path", s.plugin_path},
              {"renderer", s.renderer},
              {"width", s.width},
              {"height", s.height},
              {"render_target", s.render_target},
              {"frames", optional_value(s.frames)},
              {"duration_seconds", optional_value(s.duration_seconds)},
              {"mode", static_cast<int>(s.mode)},
              {"fast_scan", s.fast_scan},
              {"fault_rate", s.fault_rate},
              {"fault_pixels", s.fault_pixels},
              {"seed", s.seed},
              {"interval_seconds", s.interval_seconds},
              {"heatmap_path", s.heatmap_path},
              {"html_path", s.html_path},
              {"events", !s.events_path.empty()},
              {"event_findings", {s.event_findings.gpu, s.event_findings.scanner, s.event_findings.injected}},
              {"system_root", s.system_root},
              {"nvml_library", s.nvml_library},
              {"save_limit", s.save_limit},
              {"save_injected", s.save_injected}}},
            {"device",
             {{"id", job.device.id},
              {"renderer", job.device.renderer},
              {"listed", device_info_json(job.device.listed)},
              {"heatmap_path", job.device.heatmap_path},
              {"save_frames_folder", job.device.save_frames_folder}}},
            {"identity", {{"host", job.identity.host}, {"started_utc", job.identity.started_utc}}},
            {"several", job.several},
            {"checkpoint_folder", job.checkpoint_folder},
            {"stopped_by", optional_value(job.stopped_by)}};
}

bool read_job(const std::string& text, DeviceJob& job, std::string& error) {
    // Parse errors, missing keys and wrong types all derive from Json::exception, so the one
    // handler covers them. Fields are stored as they are read, so after a false return the job may
    // be half filled and must not be run.
    try {
        const Json json = Json::parse(text);
        const Json& s = json.at("settings");
        StressSettings& settings = job.settings;
        settings.plugin_path = s.at("plugin_path");
        settings.renderer = s.at("renderer");
        settings.width = s.at("width");
        settings.height = s.at("height");
        settings.render_target = s.at("render_target");
        settings.frames = read_optional<std::uint64_t>(s, "frames");
        settings.duration_seconds = read_optional<double>(s, "duration_seconds");
        // The mode travels as the enumerator's number, so both processes must agree on the values
        // of ScanMode.
        settings.mode = static_cast<ScanMode>(s.at("mode").get<int>());
        settings.fast_scan = s.at("fast_scan");
        settings.fault_rate = s.at("fault_rate");
        settings.fault_pixels = s.at("fault_pixels");
        settings.seed = s.at("seed");
        settings.interval_seconds = s.at("interval_seconds");
        settings.heatmap_path = s.at("heatmap_path");
        settings.html_path = s.at("html_path");
        // The process writes its events into the pipe; any name says "on".
        settings.events_path = s.at("events").get<bool>() ? "-" : "";
        // Order matters here: GPU, scanner, injected, as job_json writes them.
        const Json& findings = s.at("event_findings");
        settings.event_findings = {findings.at(0).get<bool>(), findings.at(1).get<bool>(), findings.at(2).get<bool>()};
        settings.system_root = s.at("system_root");
        settings.nvml_library = s.at("nvml_library");
        settings.save_limit = s.at("save_limit");
        settings.save_injected = s.at("save_injected");
        const Json& d = json.at("device");
        job.device.id = d.at("id");
        job.device.renderer = d.at("renderer");
        job.device.listed = read_device_info(d.at("listed"));
        job.device.heatmap_path = d.at("heatmap_path");
        job.device.save_frames_folder = d.at("save_frames_folder");
        job.identity.host = json.at("identity").at("host");
        job.identity.started_utc = json.at("identity").at("started_utc");
        job.several = json.at("several");
        job.checkpoint_folder = json.at("checkpoint_folder");
        // Stays empty for null. When it is set, run_device_process requests the stop before it
        // drives the device.
        job.stopped_by = read_optional<int>(json, "stopped_by");
        return true;
    } catch (const Json::exception& problem) {
        error = std::string("not a device job: ") + problem.what();
        return false;
    }
}

// Sends evidence from evidence_from to the end: with five entries and an index of 3, entries 3 and
// 4 go out. An index at the end sends an empty array, not null, because the value starts as
// Json::array().
Json outcome_json(const DeviceOutcome& outcome, std::size_t evidence_from) {
    Json evidence = Json::array();
    for (std::size_t index = evidence_from; index < outcome.evidence.size(); ++index) {
        const Evidence& entry = outcome.evidence[index];
        evidence.push_back({entry.frame, entry.gpu_error, entry.read_back, entry.differing_pixels,
                            entry.gpu_error_pixels, entry.frame_file, entry.reference_file, entry.diff_file});
    }
    // The interval series, the clean frame, the heat map, the id and the output paths are not part
    // of this message, so the receiver must get or hold them by other means.
    return {{"device", device_info_json(outcome.device)},
            {"frames_scanned", outcome.frames_scanned},
            {"elapsed_seconds", outcome.elapsed_seconds},
            {"end", static_cast<int>(outcome.end)},
            {"stop_signal", outcome.stop_signal},
            {"write_error", outcome.write_error},
            {"failure",
             {outcome.failure.frame, outcome.failure.seconds, outcome.failure.starting, outcome.failure.teardown,
              outcome.failure.detail}},
            {"gpu_errors",
             {outcome.gpu_errors.frames, outcome.gpu_errors.pixels, first_json(outcome.gpu_errors.first),
              outcome.gpu_errors.first_frames}},
            {"injected", {outcome.injected.frames, outcome.injected.pixels, outcome.injected.visible_pixels}},
            {"sync", path_json(outcome.sync)},
            {"async", path_json(outcome.async)},
            {"async_log_lines", outcome.async_log_lines},
            {"scanner_faults", {outcome.scanner_faults.count, outcome.scanner_faults.messages}},
            {"evidence_from", evidence_from},
            {"evidence", std::move(evidence)}};
}

// Overwrites the given outcome field by field and leaves whatever the message does not carry, such
// as the id and the intervals, as it was. An exception midway leaves the earlier fields already
// replaced.
void read_outcome(const Json& json, DeviceOutcome& outcome) {
    outcome.device = read_device_info(json.at("device"));
    outcome.frames_scanned = json.at("frames_scanned");
    outcome.elapsed_seconds = json.at("elapsed_seconds");
    // The end travels as a number too, so adding a RunEnd anywhere but last shifts the meaning of
    // those after it.
    outcome.end = static_cast<RunEnd>(json.at("end").get<int>());
    outcome.stop_signal = json.at("stop_signal");
    outcome.write_error = json.at("write_error");
    const Json& failure = json.at("failure");
    // Frame, seconds, starting, teardown, detail: the positions must match the array outcome_json
    // builds.
    outcome.failure = {failure[0], failure[1], failure[2], failure[3], failure[4]};
    const Json& gpu = json.at("gpu_errors");
    outcome.gpu_errors = {gpu[0], gpu[1], read_first(gpu[2]), gpu[3].get<std::vector<std::uint64_t>>()};
    const Json& injected = json.at("injected");
    outcome.injected = {injected[0], injected[1], injected[2]};
    outcome.sync = read_path(json.at("sync"));
    outcome.async = read_path(json.at("async"));
    outcome.async_log_lines = json.at("async_log_lines");
    const Json& faults = json.at("scanner_faults");
    outcome.scanner_faults = {faults[0], faults[1].get<std::vector<std::string>>()};
    // Cuts the list back to where the message's entries start, so applying a message twice adds no
    // duplicates: five held, starting at 3 with two entries, gives three and then five again. The
    // minimum keeps a shorter list as it is, where a plain resize would pad it with blank entries.
    outcome.evidence.resize(std::min(outcome.evidence.size(), json.at("evidence_from").get<std::size_t>()));
    for (const Json& entry : json.at("evidence"))
        outcome.evidence.push_back({entry[0], entry[1], read_back_name(entry[2]), entry[3], entry[4], entry[5],
                                    entry[6], entry[7]});
}

// Carries the difference in totals for this interval, not the running totals, so a lost message
// would leave a gap that later ones do not fill.
Json interval_json(const IntervalStats& interval) {
    Json sensors = Json::array();
    for (const SensorReading& reading : interval.sensors)
        sensors.push_back({reading.id, reading.label, reading.unit, reading.value});
    const Totals& added = interval.added;
    return {{"end", interval.end_seconds},
            {"seconds", interval.seconds},
            {"added",
             {added.frames, added.gpu_error_frames, added.gpu_error_pixels, added.injected_frames,
              added.scanner_faults}},
            {"sensors", std::move(sensors)}};
}

IntervalStats read_interval(const Json& json) {
    IntervalStats interval;
    interval.end_seconds = json.at("end");
    interval.seconds = json.at("seconds");
    const Json& added = json.at("added");
    // Filled by position, in the order of the fields in Totals and of the array in interval_json.
    interval.added = {added[0], added[1], added[2], added[3], added[4]};
    for (const Json& reading : json.at("sensors"))
        interval.sensors.push_back({reading[0], reading[1], reading[2], reading[3]});
    return interval;
}

std::string frame_message(const Totals& totals, double seconds) {
    // Five 64-bit counts take at most 20 digits each, 105 characters with their spaces, which
    // leaves 54 for the seconds besides the closing null.
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %.6f", totals.frames,
                  totals.gpu_error_frames, totals.gpu_error_pixels, totals.injected_frames, totals.scanner_faults,
                  seconds);
    return text;
}

bool read_frame_message(const std::string& payload, Totals& totals, double& seconds) {
    // All six values must be read for a true return. A shorter line has already changed the first
    // totals by then: "7 1" sets two of them and returns false, so the outputs count only on
    // success.
    return std::sscanf(payload.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %lf",
                       &totals.frames, &totals.gpu_error_frames, &totals.gpu_error_pixels, &totals.injected_frames,
                       &totals.scanner_faults, &seconds) == 6;
}

// Builds the path only and touches no file.
std::string clean_frame_file(const std::string& folder) {
    return (std::filesystem::path(folder) / "clean.rgba").string();
}
// The names are fixed, so devices sharing a folder would share these files; each needs a
// checkpoint folder of its own.
std::string heat_counts_file(const std::string& folder) {
    return (std::filesystem::path(folder) / "heat.counts").string();
}

}  // namespace artifact_scan
