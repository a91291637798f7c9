// SPDX-License-Identifier: MIT
// The one way the tool drives a scanner object, from its factory to its destruction, so that
// no command can skip a step a host owes the plug-in.
#pragma once

#include <memory>
#include <string>

#include "kiv/artifact_scanner_interface.h"
#include "kiv/plugin_module.h"
#include "kiv/renderer.h"

namespace artifact_scan {

// One scanner object driven through its whole lifecycle, the way a host
// must: made by the module's factory, initialised and started at once;
// stopped, terminated, its textures given back with the renderer it serves
// and destroyed by the module at shut_down (or, after an early return, by
// the destructor). The renderer must outlive the session.
class ScannerSession {
public:
    static std::unique_ptr<ScannerSession> open(const kiv::PluginModule& module, kiv::Renderer& renderer,
                                                std::string& error);
    ~ScannerSession();

    kiv::ArtifactScannerInterface& scanner() { return *scanner_; }

    // Ends the lifecycle; false when the scanner refused to give its
    // resources back.
    bool shut_down();

    ScannerSession(const ScannerSession&) = delete;
    ScannerSession& operator=(const ScannerSession&) = delete;

private:
    ScannerSession(const kiv::PluginModule& module, kiv::ArtifactScannerInterface* scanner, kiv::Renderer& renderer);
    const kiv::PluginModule& module_;
    kiv::ArtifactScannerInterface* scanner_;
    kiv::Renderer& renderer_;
};

}  // namespace artifact_scan
