// SPDX-License-Identifier: MIT
// How the supervisor reaches a device, behind one interface: through the device's own
// process, or through a thread that runs the same code, for tests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kiv/plugin_module.h"
#include "platform/child_process.h"
#include "stress/device_protocol.h"
#include "stress/device_session.h"

namespace artifact_scan {

// Where the supervisor gets one device's messages from: the device's own
// process, or (for tests that bring devices of their own) the same device
// code on a thread of this process.
class DeviceFeed {
public:
    virtual ~DeviceFeed() = default;
    // Appends what the device has sent to `into`, `most` bytes at most;
    // false once it sends no more and all is taken.
    virtual bool read(std::string& into, std::size_t most) = 0;
    // Asks the device to stop after its current frame.
    virtual void request_stop(int signal_number) = 0;
    // Ends it now, where that can be done.
    virtual void kill() = 0;
    // How it ended, once it has; waits up to `limit` for that.
    virtual std::optional<ChildExit> wait(std::chrono::milliseconds limit) = 0;
    // The process, for waiting on several at once; null on a thread.
    virtual ChildProcess* process() = 0;
};

// `artifact-scan __device ID`, the job on its stdin: nothing, with a reason,
// when it cannot be started.
std::unique_ptr<DeviceFeed> start_device_process(const DeviceJob& job, std::string& error);

// The job on a thread, with this module, these devices, the run's log and
// `evidence` (may be null).
std::unique_ptr<DeviceFeed> start_device_thread(const DeviceJob& job, const kiv::PluginModule& module,
                                                const RenderSetupMaker& make_setup, RunLog& log,
                                                EvidenceFolder* evidence);

}  // namespace artifact_scan
