// SPDX-License-Identifier: MIT
// Loading the plug-in module and making scanner objects of it, the way a
// host does: through the module's exports and the scanner's interface only.

#include "common/plugin_loader.h"

#include <exception>
#include <filesystem>
#include <new>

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
    // A name without a folder is a file in the current folder, as a user
    // means it: the system's loader would look it up among the system's
    // libraries instead (--plugin libm.so.6 would load the C library's).
    const bool bare_name = !path.empty() && !std::filesystem::path(path).has_parent_path();
    auto module = kiv::PluginModule::load(bare_name ? "./" + path : path, error);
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
    // No exception may leave kiv_plugin_create but std::bad_alloc; a module
    // that breaks that rule is a bad module like any other, not a crash.
    kiv::Plugin* plugin = nullptr;
    try {
        plugin = module.create();
    } catch (const std::bad_alloc&) {
        error = "the plug-in module could not make a scanner object: out of memory";
        return nullptr;
    } catch (const std::exception& problem) {
        error = std::string("the plug-in module failed to make a scanner object: ") + problem.what();
        return nullptr;
    } catch (...) {
        error = "the plug-in module failed to make a scanner object";
        return nullptr;
    }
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
