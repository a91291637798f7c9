// SPDX-License-Identifier: MIT
// `artifact-scan devices` as the command line hands it over: only where its JSON goes.
#pragma once

#include <string>

namespace artifact_scan {

struct DevicesSettings {
    std::string json_path;  // empty for the text on stdout; "-" for JSON on stdout
};

// `artifact-scan devices`: every device this build can draw on, one line
// each (or as JSON), with the id `stress --device` takes.
int run_devices_command(const DevicesSettings& settings);

}  // namespace artifact_scan
