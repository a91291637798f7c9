// SPDX-License-Identifier: MIT
// Listing the devices with each GPU API in a process of its own, so that neither a stress run's
// supervisor nor `devices` calls into a driver, and one bad driver hides no other device.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/stop_request.h"
#include "scene/renderer_choice.h"

namespace artifact_scan {

// The hidden mode the listing starts the tool in, once per GPU API:
// `artifact-scan __listing RENDERER TOKEN`.
inline constexpr const char* listing_process_mode = "__listing";

// The devices this build can draw on, as list_devices() gives them, with
// every GPU API listed in a process of its own: listing makes a context on
// every device, a driver may hang or crash doing so, and neither the
// supervisor of a run nor `devices` ever calls into a driver itself. The
// software renderer has no driver and is listed here. The processes run
// side by side and share one deadline, so the whole listing takes at most
// `deadline_seconds` (and a moment to reap what was killed). An API that
// gives no answer in time is killed and named among the problems as hung,
// one whose process dies or answers nonsense as failed, and a stop request
// kills those still listing at once and names them as stopped; none of
// them hides the devices of another.
DeviceList list_devices_in_processes(double deadline_seconds, const StopRequest& stop);

// The device list as `devices --json` writes it, with the tool and the
// host; a listing process answers with the same document.
nlohmann::ordered_json device_list_json(const DeviceList& list);

// The listing process: lists `renderer` and writes the answer on the
// channel to the parent, as one line led by `token`, so that whatever a
// driver prints cannot be taken for it. Returns the exit status.
int run_listing_process(const std::string& renderer, const std::string& token);

}  // namespace artifact_scan
