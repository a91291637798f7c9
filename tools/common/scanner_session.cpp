#include "common/scanner_session.h"

#include <filesystem>

#include "kiv/module_loader.h"

namespace artifact_scan {

std::string default_plugin_path() {
    const std::string file = kiv::platform::module_file_name("plugin_kiv_as_x32");
    const std::filesystem::path beside = kiv::platform::executable_directory() + file;
    if (std::filesystem::exists(beside)) return beside.string();
    const std::filesystem::path installed =
        std::filesystem::path(kiv::platform::executable_directory()) / ARTIFACT_SCAN_INSTALLED_PLUGIN_DIR / file;
    return installed.lexically_normal().string();
}

std::unique_ptr<kiv::PluginModule> load_plugin(const std::string& path, std::string& error) {
    auto module = kiv::PluginModule::load(path, error);
    if (!module) error = "cannot load the plug-in module: " + error;
    return module;
}

namespace {

PluginIdentity identity_of(const kiv::ArtifactScannerInterface& scanner) {
    const kiv::PluginVersion version = scanner.get_version();
    return {scanner.get_name(),
            std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch),
            scanner.get_build_info(), static_cast<int>(scanner.get_type())};
}

// A new scanner object of the module; null, with the reason, when the
// module makes none or something else.
kiv::ArtifactScannerInterface* make_scanner(const kiv::PluginModule& module, std::string& error) {
    kiv::Plugin* plugin = module.create();
    if (plugin == nullptr) {
        error = "the plug-in module made no scanner object";
        return nullptr;
    }
    if (plugin->get_type() != kiv::PLUGIN_TYPE_ARTIFACT_SCANNER) {
        error = "the plug-in module is not an artifact scanner (type " + std::to_string(plugin->get_type()) + ")";
        module.destroy(plugin);
        return nullptr;
    }
    return static_cast<kiv::ArtifactScannerInterface*>(plugin);
}

}  // namespace

std::optional<PluginIdentity> read_plugin_identity(const kiv::PluginModule& module, std::string& error) {
    kiv::ArtifactScannerInterface* scanner = make_scanner(module, error);
    if (scanner == nullptr) return std::nullopt;
    PluginIdentity identity = identity_of(*scanner);
    module.destroy(scanner);
    return identity;
}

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
