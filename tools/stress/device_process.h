// SPDX-License-Identifier: MIT
// The process a supervised run starts for each device: its hidden mode and its entry point.
#pragma once

#include <string>

namespace artifact_scan {

// The hidden mode a supervised stress run starts itself in, once per
// device: `artifact-scan __device JOB`.
inline constexpr const char* device_process_mode = "__device";

// A device's process: runs the device `job_text` (the job's JSON) names
// and tells the supervisor everything over stdout, in the line protocol of
// device_protocol.h, while stdout itself goes to stderr. Stops after the
// current frame when its stdin says "stop" or ends. The stop signals are
// the supervisor's: the process ignores them. Returns the exit status.
int run_device_process(const std::string& job_text);

}  // namespace artifact_scan
