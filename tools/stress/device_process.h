// SPDX-License-Identifier: MIT
// The process a supervised run starts for each device: its hidden mode and its entry point.
#pragma once

#include <string>

namespace artifact_scan {

// The hidden mode a supervised stress run starts itself in, once per
// device: `artifact-scan __device ID`, with the job's JSON as the first
// line of its stdin.
inline constexpr const char* device_process_mode = "__device";

// A device's process: runs the device its job names, which must be
// `device_id`, and tells the supervisor everything over stdout, in the line
// protocol of device_protocol.h, while stdout itself goes to stderr. A job
// that does not read, or that the stress command line would refuse, is
// refused with one line on stderr (and the not_started message, for a
// supervisor) and exit status 2. Stops after the current frame when its
// stdin says "stop" or ends. The stop signals are the supervisor's: the
// process ignores them; it dies with the supervisor, and with it whatever
// it started. Returns the exit status.
int run_device_process(const std::string& device_id);

}  // namespace artifact_scan
