// SPDX-License-Identifier: MIT
// Loading a plug-in module and finding its two entry points by name; a file that lacks either
// is refused.
#include "kiv/plugin_module.h"

namespace kiv {

// Ties a loaded plugin library to its create and destroy entry points, which load looks up before
// any PluginModule exists.
PluginModule::PluginModule(std::unique_ptr<platform::LoadedModule> loaded, CreateFunction create_function,
                           DestroyFunction destroy_function)
    : loaded_module(std::move(loaded)), create_entry(create_function), destroy_entry(destroy_function) {}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
    auto module = platform::LoadedModule::open(path, error);
    // The error text is then the one that open was given to fill in.
    if (!module) return nullptr;
    auto create = reinterpret_cast<CreateFunction>(module->symbol(plugin_create_symbol));
    auto destroy = reinterpret_cast<DestroyFunction>(module->symbol(plugin_destroy_symbol));
    // Both symbols are required, and the message names both even if just one is missing.
    if (create == nullptr || destroy == nullptr) {
        error = "'" + path + "' does not export " + plugin_create_symbol + " and " + plugin_destroy_symbol;
        return nullptr;
    }
    return std::unique_ptr<PluginModule>(new PluginModule(std::move(module), create, destroy));
}

}  // namespace kiv
