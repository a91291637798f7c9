// SPDX-License-Identifier: MIT
// One scanner object through its whole lifecycle, as a host must drive it.

#include "common/scanner_session.h"

#include "common/plugin_loader.h"

namespace artifact_scan {

std::unique_ptr<ScannerSession> ScannerSession::open(const kiv::PluginModule& module, kiv::Renderer& renderer,
                                                     std::string& error) {
    kiv::ArtifactScannerInterface* scanner = make_scanner(module, error);
    if (scanner == nullptr) return nullptr;
    scanner->initialize();
    scanner->start();
    return std::unique_ptr<ScannerSession>(new ScannerSession(module, scanner, renderer));
}

ScannerSession::ScannerSession(const kiv::PluginModule& module, kiv::ArtifactScannerInterface* scanner,
                               kiv::Renderer& renderer)
    : module_(module), scanner_(scanner), renderer_(renderer) {}

ScannerSession::~ScannerSession() { shut_down(); }

bool ScannerSession::shut_down() {
    if (scanner_ == nullptr) return true;
    scanner_->stop();
    scanner_->terminate();
    // Ends a worker that outlived stop as well, before the object goes.
    const bool released = scanner_->release_resources(&renderer_);
    if (!released) scanner_->stop_scan_thread();
    module_.destroy(scanner_);
    scanner_ = nullptr;
    return released;
}

}  // namespace artifact_scan
