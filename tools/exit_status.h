#pragma once

#include <string>

namespace artifact_scan {

// The tool's exit statuses, in the manner of cmp.
enum ExitStatus : int {
    exit_no_artifacts = 0,
    exit_artifacts_found = 1,
    exit_error = 2,  // bad usage, unreadable input, a run that could not be set up
    exit_scanner_fault = 3,  // the scanner reported something else than the frames held
};

const char* exit_status_meaning(int status);

// Writes "artifact-scan: <message>" as one line on stderr; returns exit_error.
int report_error(const std::string& message);

}  // namespace artifact_scan
