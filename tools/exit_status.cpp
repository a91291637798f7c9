/*
 * Turns an exit status into a short phrase; exit_error and unknown values both read as "error".
 */
#include "exit_status.h"

namespace artifact_scan {

const char* exit_status_meaning(int status) {
    switch (status) {
        case exit_no_artifacts: return "no artifacts";
        case exit_artifacts_found: return "artifacts found";
        case exit_scanner_fault: return "scanner fault";
        default: return "error";
    }
}

}  // namespace artifact_scan
