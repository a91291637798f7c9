#include "kiv/plugin_module.h"

namespace kiv {

PluginModule::PluginModule(std::unique_ptr<platform::LoadedModule> loaded, CreateFunction create_function,
                           DestroyFunction destroy_function)
    : loaded_module(std::move(loaded)), create_entry(create_function), destroy_entry(destroy_function) {}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
    auto module = platform::LoadedModule::open(path, error);
    if (!module) return nullptr;
    auto create = reinterpret_cast<CreateFunction>(module->symbol("kiv_plugin_create"));
    auto destroy = reinterpret_cast<DestroyFunction>(module->symbol("kiv_plugin_destroy"));
    if (create == nullptr || destroy == nullptr) {
        error = "'" + path + "' does not export kiv_plugin_create and kiv_plugin_destroy";
        return nullptr;
    }
    return std::unique_ptr<PluginModule>(new PluginModule(std::move(module), create, destroy));
}

}  // namespace kiv
