// SPDX-License-Identifier: MIT
// The tool's exit statuses in one enum, the order in which stress verdicts rank, and the
// one-line error every command ends a failure with.
#pragma once

#include <string>

namespace artifact_scan {

// The tool's exit statuses. `compare` answers like cmp (0 the same, 1
// different); `stress` answers whether the GPU drew what it was asked.
enum ExitStatus : int {
    exit_no_artifacts = 0,     // compare: no differing pixels
    exit_artifacts_found = 1,  // compare: differing pixels
    exit_clean = 0,            // stress: every frame as the scene and the injected faults make it
    exit_gpu_errors = 1,       // stress: the renderer drew or read back wrong pixels
    exit_error = 2,            // bad usage, unreadable input, an output that cannot be written
    exit_scanner_fault = 3,    // the scanner reported something else than the frames held
    exit_incomplete = 4,       // stress: stopped early with no GPU failure found: not a pass
};

// The stress verdicts, worst first: 3 (a scanner fault: no count can be
// trusted), 1 (GPU errors or failures), 2 (a device not tested: never a
// pass, but GPU errors found elsewhere still say 1), 4 (stopped early), 0.
// Every ordering of verdicts (the run's status, the merged table, the texts
// that group devices) uses this.
inline constexpr int verdicts_worst_first[] = {exit_scanner_fault, exit_gpu_errors, exit_error, exit_incomplete,
                                               exit_clean};
// How bad a verdict is by that order; a higher rank is worse, and a status
// outside it ranks with clean.
int verdict_rank(int status);
// The worse of two verdicts by that rank.
int worse_status(int one, int other);

// What a compare status means.
const char* exit_status_meaning(int status);

// Writes "artifact-scan: <message>" as one line on stderr; returns exit_error.
int report_error(const std::string& message);

}  // namespace artifact_scan
