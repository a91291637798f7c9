// SPDX-License-Identifier: MIT
// Where, when and with what a run was made: the same for every device of
// the run.
#pragma once

#include <string>

#include "common/plugin_loader.h"

namespace artifact_scan {

struct RunIdentity {
    std::string host;
    std::string started_utc;  // ISO 8601, "2025-07-03T08:54:09Z"
    PluginIdentity plugin;
};

// The current time in that form.
std::string utc_now();

}  // namespace artifact_scan
