// SPDX-License-Identifier: MIT
// The module's two entry points. Everything else the host reaches through the
// scanner object's virtual interface.
#include "artifact_scanner.h"
#include "kiv/plugin_entry_points.h"
#include "plugin_export.h"

extern "C" {

// Allocation failure is the one exception that may leave the module.
PLUGIN_API kiv::Plugin* kiv_plugin_create() { return new kiv::ArtifactScanner(); }

PLUGIN_API int kiv_plugin_destroy(kiv::Plugin* plugin) {
    if (plugin == nullptr) return 0;
    delete plugin;
    return 1;
}

}
