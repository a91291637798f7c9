#include "common/exit_status.h"

#include <cstdio>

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
    std::fprintf(stderr, "artifact-scan: %s\n", message.c_str());
    return exit_error;
}

}  // namespace artifact_scan
