// SPDX-License-Identifier: MIT
// The stress run's settings and their defaults.

#include "outcome/stress_settings.h"

namespace artifact_scan {

const char* mode_name(ScanMode mode) {
    switch (mode) {
        case ScanMode::sync: return "sync";
        case ScanMode::async: return "async";
        case ScanMode::both: return "both";
    }
    return "both";
}

}  // namespace artifact_scan
