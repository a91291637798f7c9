// SPDX-License-Identifier: MIT
// The --events stream of JSON Lines.

#include "outputs/event_log.h"

#include <nlohmann/json.hpp>

#include "platform/stop_signals.h"
#include "outputs/sensor_json.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// The JSON object keeps insertion order, so a line opens with event, seconds and device_id, and
// the fields a caller adds follow in the order it assigns them.
Json record(const char* event, double seconds, const std::string& device_id) {
    return {{"event", event}, {"seconds", seconds}, {"device_id", device_id}};
}

// A negative x stands for "no position" and becomes JSON null, so the key stays in the record; y
// is not looked at.
Json position_json(PixelPosition position) {
    if (position.x < 0) return nullptr;
    return {{"x", position.x}, {"y", position.y}};
}

// Device names and messages may hold bytes that are not UTF-8.
std::string dump(const Json& line) { return line.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The record is stamped 0 because a device's seconds count from this moment.
void EventLog::start(const std::string& device_id, const std::string& started_utc, const std::string& host,
                     const std::string& renderer, const kiv::DeviceInfo& device, const CleanFrameKind& kind) {
    Json line = record("start", 0, device_id);
    line["started_utc"] = started_utc;
    line["host"] = host;
    line["renderer"] = renderer;
    line["device"] = device.name;
    line["cpu_rasteriser"] = device.cpu_rasteriser;
    // Made as an array up front, so a log that keeps no kind of finding writes [] and not null.
    // The list tells a reader which records to expect: a kind missing here is left out, which
    // differs from none having occurred.
    Json findings = Json::array();
    if (kept_.gpu) findings.push_back("gpu");
    if (kept_.scanner) findings.push_back("scanner");
    if (kept_.injected) findings.push_back("injected");
    line["findings"] = findings;
    // The clean frame is drawn after this record: its kind is known here,
    // its fingerprint in the end record.
    line["clean_frame"] = {{"kind", kind_json(kind)}};
    write(dump(line));
}

// Set-up failures are written whatever findings are kept, and at second 0, since the device's run
// never got going.
void EventLog::start_failed(const std::string& device_id, const std::string& renderer, const std::string& error) {
    Json line = record("start_failed", 0, device_id);
    line["renderer"] = renderer;
    line["error"] = error;
    write(dump(line));
}

void EventLog::gpu_error(const std::string& device_id, std::uint64_t frame, double seconds, std::uint64_t pixels,
                         PixelPosition first, const std::vector<const char*>& read_backs) {
    // Tested before any JSON is built, so a kind that is left out costs next to nothing per frame.
    // kept_ is const, which lets every device's thread read it without the lock.
    if (!kept_.gpu) return;
    Json line = record("gpu_error", seconds, device_id);
    line["frame"] = frame;
    line["pixels"] = pixels;
    line["first"] = position_json(first);
    line["read_backs"] = read_backs;
    write(dump(line));
}

void EventLog::injected(const std::string& device_id, std::uint64_t frame, double seconds, std::uint32_t pixels,
                        std::int32_t visible, PixelPosition first) {
    if (!kept_.injected) return;
    Json line = record("injected", seconds, device_id);
    line["frame"] = frame;
    line["pixels"] = pixels;
    line["visible"] = visible;
    line["first"] = position_json(first);
    write(dump(line));
}

void EventLog::scanner_fault(const std::string& device_id, std::uint64_t frame, double seconds, const char* path,
                             const std::string& message) {
    if (!kept_.scanner) return;
    Json line = record("scanner_fault", seconds, device_id);
    line["frame"] = frame;
    line["path"] = path;
    line["message"] = message;
    write(dump(line));
}

// The counts are running totals since the device started, while frames_per_second covers the last
// interval alone, so the two cannot be derived from each other within one record.
void EventLog::status(const std::string& device_id, double seconds, const Totals& totals,
                      double interval_frames_per_second, const std::vector<SensorReading>& sensors) {
    Json line = record("status", seconds, device_id);
    line["frames"] = totals.frames;
    line["frames_per_second"] = interval_frames_per_second;
    line["gpu_error_frames"] = totals.gpu_error_frames;
    line["gpu_error_pixels"] = totals.gpu_error_pixels;
    line["injected_frames"] = totals.injected_frames;
    line["scanner_faults"] = totals.scanner_faults;
    // Without readings the key is absent, not an empty value.
    if (!sensors.empty()) line["sensors"] = sensor_values_json(sensors);
    write(dump(line));
}

void EventLog::end(double seconds, const DeviceOutcome& outcome, int exit_status) {
    Json line = record("end", seconds, outcome.id);
    line["frames"] = outcome.frames_scanned;
    line["ended"] = run_end_name(outcome.end);
    // Signal 0 means that no signal ended the run. Both arms are wrapped in Json because the
    // conditional needs one common type.
    line["signal"] = outcome.stop_signal != 0 ? Json(stop_signal_name(outcome.stop_signal)) : Json(nullptr);
    line["exit_status"] = exit_status;
    line["result"] = verdict_text(outcome);
    // What the device's clean frame was, for a monitor that compares the
    // devices of a fleet as they end.
    if (!outcome.clean_check.kind.api.empty()) line["clean_frame"] = clean_frame_json(outcome.clean_check);
    write(dump(line));
}

// The event name is the way the run ended, the same word the end record gives under "ended", so
// each kind of failure is an event of its own.
void EventLog::device_failed(const DeviceOutcome& outcome) {
    Json line = record(run_end_name(outcome.end), outcome.failure.seconds, outcome.id);
    line["frame"] = outcome.failure.frame;
    line["starting"] = outcome.failure.starting;
    line["teardown"] = outcome.failure.teardown;
    line["detail"] = outcome.failure.detail;
    // The record's own time is when the failure was seen.
    line["detected_utc"] = outcome.failure.detected_utc;
    // Null when the failure has no time for a last frame, so a reader can tell that from a frame
    // at second 0.
    line["last_frame_seconds"] =
        outcome.failure.last_frame_seconds ? Json(*outcome.failure.last_frame_seconds) : Json(nullptr);
    line["last_frame_utc"] = outcome.failure.last_frame_utc.empty() ? Json(nullptr) : Json(outcome.failure.last_frame_utc);
    write(dump(line));
}

// The lock is held through the forwarder's call too, which keeps records whole and in one order.
// The mutex is not recursive, so the forwarder must not call back into this log.
void EventLog::write(const std::string& line) {
    const std::lock_guard lock(mutex_);
    if (forward_)
        forward_(line);
    else
        stream_->write_line(line);
}

// A log that forwards has no stream and reports false here: trouble on the way to the supervisor
// does not show in this answer.
bool EventLog::failed() const {
    const std::lock_guard lock(mutex_);
    return stream_ && stream_->failed();
}

std::string EventLog::error() const {
    const std::lock_guard lock(mutex_);
    return stream_ ? stream_->error() : std::string();
}

// Takes the lock, so a record being written on another thread is finished first. With no stream
// there is nothing to close, and that counts as success.
bool EventLog::close() {
    const std::lock_guard lock(mutex_);
    return !stream_ || stream_->close();
}

}  // namespace artifact_scan
