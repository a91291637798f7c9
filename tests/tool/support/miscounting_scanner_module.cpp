// SPDX-License-Identifier: MIT
// A plug-in module whose scanner loses one artifact of every frame that has
// some: the tool must report it as a scanner fault.
#include "artifact_scanner.h"
#include "kiv/plugin_entry_points.h"

namespace {

class MiscountingScanner final : public kiv::ArtifactScanner {
public:
    int get_num_artifacts() override {
        const int count = ArtifactScanner::get_num_artifacts();
        return count > 0 ? count - 1 : count;
    }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) kiv::Plugin* kiv_plugin_create() { return new MiscountingScanner(); }

__attribute__((visibility("default"))) int kiv_plugin_destroy(kiv::Plugin* plugin) {
    delete plugin;
    return 1;
}

}
