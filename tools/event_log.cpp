/*
 * Builds one JSON object for each event of a run and writes it to the stream as a single line.
 * Each method starts from record(), which puts the kind and the time first, then adds its own
 * fields. The ordered JSON type keeps the fields in the order they are added, so lines of one kind
 * read alike. The totals and the outcome come from the caller; nothing is added up here.
 */
#include "event_log.h"

#include <nlohmann/json.hpp>

#include "sensor_json.h"
#include "stop_signals.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// A list of pairs that each begin with a string becomes a JSON object, not an array.
Json record(const char* event, double seconds) { return {{"event", event}, {"seconds", seconds}}; }

Json position_json(PixelPosition position) {
    // A negative x means there is no position, which is written as null so that the key is still
    // present.
    if (position.x < 0) return nullptr;
    return {{"x", position.x}, {"y", position.y}};
}

}  // namespace

void EventLog::start(const std::string& started_utc, const std::string& host, const std::string& renderer,
                     const kiv::DeviceInfo& device) {
    Json line = record("start", 0);
    line["started_utc"] = started_utc;
    line["host"] = host;
    line["renderer"] = renderer;
    line["device"] = device.name;
    line["cpu_rasteriser"] = device.cpu_rasteriser;
    // Indent -1 keeps the record on one line. The replace handler writes U+FFFD for invalid UTF-8
    // in the host, renderer or device name, where the default handler would throw.
    stream_.write_line(line.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void EventLog::gpu_error(std::uint64_t frame, double seconds, std::uint64_t pixels, PixelPosition first,
                         const std::vector<const char*>& read_backs) {
    Json line = record("gpu_error", seconds);
    line["frame"] = frame;
    line["pixels"] = pixels;
    line["first"] = position_json(first);
    line["read_backs"] = read_backs;
    stream_.write_line(line.dump());
}

void EventLog::injected(std::uint64_t frame, double seconds, std::uint32_t pixels, std::int32_t visible,
                        PixelPosition first) {
    Json line = record("injected", seconds);
    line["frame"] = frame;
    line["pixels"] = pixels;
    line["visible"] = visible;
    line["first"] = position_json(first);
    stream_.write_line(line.dump());
}

void EventLog::scanner_fault(std::uint64_t frame, double seconds, const char* path, const std::string& message) {
    Json line = record("scanner_fault", seconds);
    line["frame"] = frame;
    line["path"] = path;
    line["message"] = message;
    stream_.write_line(line.dump());
}

void EventLog::status(double seconds, const Totals& totals, double interval_frames_per_second,
                      const std::vector<SensorReading>& sensors) {
    Json line = record("status", seconds);
    line["frames"] = totals.frames;
    line["frames_per_second"] = interval_frames_per_second;
    line["gpu_error_frames"] = totals.gpu_error_frames;
    line["gpu_error_pixels"] = totals.gpu_error_pixels;
    line["injected_frames"] = totals.injected_frames;
    line["scanner_faults"] = totals.scanner_faults;
    // Without readings the key is left out altogether, so a reader must not expect it in each
    // status record.
    if (!sensors.empty()) line["sensors"] = sensor_values_json(sensors);
    stream_.write_line(line.dump());
}

void EventLog::end(double seconds, const DeviceOutcome& outcome, int exit_status) {
    Json line = record("end", seconds);
    line["frames"] = outcome.frames_scanned;
    line["ended"] = run_end_name(outcome.end);
    // Both branches are wrapped in Json because the conditional needs one common type; the field
    // is null when no signal was recorded.
    line["signal"] = outcome.stop_signal != 0 ? Json(stop_signal_name(outcome.stop_signal)) : Json(nullptr);
    line["exit_status"] = exit_status;
    line["result"] = verdict_text(outcome);
    stream_.write_line(line.dump());
}

}  // namespace artifact_scan
