#pragma once

namespace artifact_scan {

// The project's version, given by the build.
inline constexpr const char* tool_version = ARTIFACT_SCAN_VERSION;

}  // namespace artifact_scan
