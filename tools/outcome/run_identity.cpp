// SPDX-License-Identifier: MIT
// Where, when and with what a run was made.

#include "outcome/run_identity.h"

#include <chrono>
#include <ctime>

namespace artifact_scan {

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // gmtime shares its result between callers: read once, on the main thread.
    const std::tm* utc = std::gmtime(&now);
    char text[32] = {};
    if (utc == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) return {};
    return text;
}

}  // namespace artifact_scan
