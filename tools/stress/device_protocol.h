// SPDX-License-Identifier: MIT
// What passes between the supervisor and a device's process: the job, as JSON, and the line
// messages back, each kind with its payload.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "outcome/device_outcome.h"
#include "outcome/device_plan.h"
#include "outcome/run_identity.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// What a device's process is asked to do: the run's settings, its device
// and where it may keep its checkpoints (the clean frame and the heat map's
// counts, which are too large to stream every frame).
struct DeviceJob {
    StressSettings settings;
    PlannedDevice device;
    RunIdentity identity;
    bool several = false;  // one of several devices: its log lines carry its id
    std::string checkpoint_folder;
    // The run was asked to stop before the device started (by this signal,
    // 0 for none): it stops after its first frame, as if asked at once.
    std::optional<int> stopped_by;
    // Leads every line of the device's messages (see below).
    std::string token;
};

nlohmann::json job_json(const DeviceJob& job);
// False with a reason when `text` is not a job. The token is read first,
// so that even a job refused can be answered.
bool read_job(const std::string& text, DeviceJob& job, std::string& error);

// A run's token: 128 random bits as 32 hex digits, which nothing on a
// device's channel but the device's messages can know to write.
std::string fresh_token();

// The line protocol from a device's process to the supervisor: one message
// a line, the run's token, a space, its kind, a space and its payload
// (JSON, or numbers for the heartbeat). A line without the token is not a
// message, and is passed over: a driver or library may write on the
// channel before the process takes it away from stdout. A line with the
// token that breaks the protocol (not a kind below, a payload that does not
// parse or has the wrong types or sizes, longer than longest_line) is the
// device's failure: nothing it says can be trusted after it.
//   log TEXT          a host log line, as a JSON string
//   event JSON        an --events record, as written
//   device JSON       what the device is, once its renderer is made
//   running           set up; frames follow
//   frame F G P I S T a frame completed: the totals so far and the seconds into the run
//   outcome JSON      everything judged so far, sent whenever more than the frame count changed
//   interval add JSON, interval replace JSON
//                     an interval closed: added to the series, or replacing
//                     its last point (both sides' series merge alike)
//   checkpoint        the clean frame and the heat map's counts are written
//   checkpoint_failed TEXT
//                     they cannot be written, and why: an output of the run failed
//   not_started TEXT  the device could not be set up, and why
//   judged            every frame is judged and the final outcome sent; the process tears down
// And from the supervisor to the process, on its stdin: first the job, as
// one line of JSON (never on its command line, which every user can read),
// then "stop" (and end of file) asks it to stop after the current frame.
namespace message {
inline constexpr const char* log = "log";
inline constexpr const char* event = "event";
inline constexpr const char* device = "device";
inline constexpr const char* running = "running";
inline constexpr const char* frame = "frame";
inline constexpr const char* outcome = "outcome";
inline constexpr const char* interval = "interval";
inline constexpr const char* checkpoint = "checkpoint";
inline constexpr const char* checkpoint_failed = "checkpoint_failed";
inline constexpr const char* not_started = "not_started";
inline constexpr const char* judged = "judged";
}  // namespace message

// The longest line a device may send. Its messages are small: the largest,
// an outcome, holds bounded lists (20 frame numbers, 20 fault messages, the
// evidence entries not sent before) and a few kilobytes at most; a log line
// is one line of the host's log. 4 MiB is a thousand times that and still
// little to hold per device, so a line that long is a device gone wrong,
// never a long message.
inline constexpr std::size_t longest_line = std::size_t{4} << 20;

// One message as a line, its line end included.
std::string message_line(const std::string& token, const char* kind, const std::string& payload);

// What a device's channel carries, cut into its messages: whole lines that
// the token leads, given without it. Text before the token on a line
// (something else wrote without ending its line) and lines without it are
// passed over; memory stays within longest_line whatever the channel
// carries.
class ChannelReader {
public:
    explicit ChannelReader(const std::string& token) : lead_(token + " ") {}
    // Takes `bytes` in and hands every message completed to `message`,
    // until that returns false. False, with the reason in `error`, when the
    // channel broke the protocol: a message line longer than longest_line.
    bool take(std::string_view bytes, const std::function<bool(std::string_view message)>& message,
              std::string& error);

private:
    std::string lead_;     // the token and its space
    std::string pending_;  // the line not ended yet, or its tail while it is not a message
};

nlohmann::json device_info_json(const kiv::DeviceInfo& device);
// The readers are strict: false, with what is wrong in `error`, for a
// payload with a field missing or of the wrong type or size, a count below
// 0, a time that is not a finite number of seconds, or a list longer than
// its bound. They change nothing then.
bool read_device_info(const nlohmann::json& json, kiv::DeviceInfo& device, std::string& error);

// The outcome without its series, clean frame and heat map, and of its
// evidence only the entries from `evidence_from` on: the reader keeps those
// it has and appends these, so no entry crosses the pipe twice; it takes no
// more than `most_evidence` entries in all.
nlohmann::json outcome_json(const DeviceOutcome& outcome, std::size_t evidence_from = 0);
bool read_outcome(const nlohmann::json& json, std::size_t most_evidence, DeviceOutcome& outcome, std::string& error);

nlohmann::json interval_json(const IntervalStats& interval);
bool read_interval(const nlohmann::json& json, IntervalStats& interval, std::string& error);

std::string frame_message(const Totals& totals, double seconds);
// Exactly six numbers, one space apart: five counts and a time.
bool read_frame_message(std::string_view payload, Totals& totals, double& seconds);

// The checkpoint files of a device, in its job's folder.
std::string clean_frame_file(const std::string& folder);
std::string heat_counts_file(const std::string& folder);

}  // namespace artifact_scan
