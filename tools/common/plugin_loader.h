// SPDX-License-Identifier: MIT
// How the tool reaches the plug-in, as a host would: where it looks for the module, loading
// it, making scanner objects and reading the identity the plug-in reports.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kiv/artifact_scanner_interface.h"
#include "kiv/plugin_module.h"

namespace artifact_scan {

// Where the tool looks for the plug-in module when --plugin is not given:
// beside its own executable (a build tree, or Windows), else where an
// installed kit keeps it.
std::string default_plugin_path();

// The module loaded from `path`; null with a one-line reason in `error`.
std::unique_ptr<kiv::PluginModule> load_plugin(const std::string& path, std::string& error);

// A new scanner object of the module, to be given back with
// module.destroy(); null, with the reason, when the module makes none or
// something else.
kiv::ArtifactScannerInterface* make_scanner(const kiv::PluginModule& module, std::string& error);

// The plug-in's identity as it reported it.
struct PluginIdentity {
    std::string name;
    std::string version;
    std::string build_info;
    int type = 0;
};

// The identity of the scanner the module makes, read from an object made
// and destroyed for the purpose; nothing, with a one-line reason, when the
// module makes no scanner.
std::optional<PluginIdentity> read_plugin_identity(const kiv::PluginModule& module, std::string& error);

}  // namespace artifact_scan
