// SPDX-License-Identifier: MIT
// `artifact-scan devices` as the command line hands it over: where its JSON goes, and how long
// an API may take to list its devices.
#pragma once

#include <string>

namespace artifact_scan {

struct DevicesSettings {
    std::string json_path;  // empty for the text on stdout; "-" for JSON on stdout
    // How long each GPU API has to list its devices (its own process) before
    // it is hung; stress's --hang-timeout, with the same default.
    double hang_timeout_seconds = 60;
    bool ids_only = false;  // --ids: the ids of the devices that can draw, one a line
};

// `artifact-scan devices`: every device this build can draw on, one line
// each (or as JSON), with the id `stress --device` takes. Exit status 2
// when an API hung or failed while listing (the list names it and holds
// the others), 4 when a stop signal cut the listing short.
int run_devices_command(const DevicesSettings& settings);

}  // namespace artifact_scan
