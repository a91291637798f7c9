// Loading the plug-in module and making scanner objects of it, the way a
// host does: through the module's exports and the scanner's interface only.

#include "common/plugin_loader.h"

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

}  // namespace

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

std::optional<PluginIdentity> read_plugin_identity(const kiv::PluginModule& module, std::string& error) {
    kiv::ArtifactScannerInterface* scanner = make_scanner(module, error);
    if (scanner == nullptr) return std::nullopt;
    PluginIdentity identity = identity_of(*scanner);
    module.destroy(scanner);
    return identity;
}

}  // namespace artifact_scan
