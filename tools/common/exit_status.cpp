// SPDX-License-Identifier: MIT
// The tool's exit statuses, their order of badness and its one-line errors.

#include "common/exit_status.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "common/safe_text.h"

namespace artifact_scan {

const char* exit_status_meaning(int status) {
    switch (status) {
        case exit_no_artifacts: return "no artifacts";
        case exit_artifacts_found: return "artifacts found";
        case exit_scanner_fault: return "scanner fault";
        default: return "error";
    }
}

int report_error(const std::string& message) {
    // Errors quote paths, names and drivers' messages: still one line, and
    // nothing the terminal would obey.
    std::fprintf(stderr, "artifact-scan: %s\n", printable_line(message).c_str());
    return exit_error;
}

int verdict_rank(int status) {
    const auto found = std::find(std::begin(verdicts_worst_first), std::end(verdicts_worst_first), status);
    return found == std::end(verdicts_worst_first) ? 0 : static_cast<int>(std::end(verdicts_worst_first) - found) - 1;
}

int worse_status(int one, int other) { return verdict_rank(other) > verdict_rank(one) ? other : one; }

}  // namespace artifact_scan
