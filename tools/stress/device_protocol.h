// SPDX-License-Identifier: MIT
// What passes between the supervisor and a device's process: the job, as JSON, and the line
// messages back, each kind with its payload.
#pragma once

#include <optional>
#include <string>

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
};

nlohmann::json job_json(const DeviceJob& job);
// False with a reason when `text` is not a job.
bool read_job(const std::string& text, DeviceJob& job, std::string& error);

// The line protocol from a device's process to the supervisor: one message
// a line, its kind, a space and its payload (JSON, or numbers for the
// heartbeat).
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
//   not_started TEXT  the device could not be set up, and why
//   judged            every frame is judged and the final outcome sent; the process tears down
// And from the supervisor to the process, on its stdin: "stop" (and end of
// file) asks it to stop after the current frame.
namespace message {
inline constexpr const char* log = "log";
inline constexpr const char* event = "event";
inline constexpr const char* device = "device";
inline constexpr const char* running = "running";
inline constexpr const char* frame = "frame";
inline constexpr const char* outcome = "outcome";
inline constexpr const char* interval = "interval";
inline constexpr const char* checkpoint = "checkpoint";
inline constexpr const char* not_started = "not_started";
inline constexpr const char* judged = "judged";
}  // namespace message

nlohmann::json device_info_json(const kiv::DeviceInfo& device);
kiv::DeviceInfo read_device_info(const nlohmann::json& json);

// The outcome without its series, clean frame and heat map, and of its
// evidence only the entries from `evidence_from` on: the reader keeps those
// it has and appends these, so no entry crosses the pipe twice.
nlohmann::json outcome_json(const DeviceOutcome& outcome, std::size_t evidence_from = 0);
void read_outcome(const nlohmann::json& json, DeviceOutcome& outcome);

nlohmann::json interval_json(const IntervalStats& interval);
IntervalStats read_interval(const nlohmann::json& json);

std::string frame_message(const Totals& totals, double seconds);
bool read_frame_message(const std::string& payload, Totals& totals, double& seconds);

// The checkpoint files of a device, in its job's folder.
std::string clean_frame_file(const std::string& folder);
std::string heat_counts_file(const std::string& folder);

}  // namespace artifact_scan
