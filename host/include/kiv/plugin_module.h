// SPDX-License-Identifier: MIT
// How a host loads a plug-in module from a file and makes and destroys its plug-in object:
// the only two calls it makes into the module by name.
#pragma once

#include <memory>
#include <string>

#include "kiv/kiv_export.h"
#include "kiv/module_loader.h"
#include "kiv/plugin.h"
#include "kiv/plugin_entry_points.h"

namespace kiv {

// A plug-in module loaded by a host: the module and its two exported entry
// points, found by name. Everything else goes through the Plugin object.
class KIV_API PluginModule {
public:
    using CreateFunction = PluginCreateFunction;
    using DestroyFunction = PluginDestroyFunction;

    // Null, with a message in `error`, when the file cannot be loaded or does
    // not export both entry points.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);

    Plugin* create() const { return create_entry(); }
    int destroy(Plugin* plugin) const { return destroy_entry(plugin); }

private:
    PluginModule(std::unique_ptr<platform::LoadedModule> loaded, CreateFunction create_function,
                 DestroyFunction destroy_function);
    std::unique_ptr<platform::LoadedModule> loaded_module;
    CreateFunction create_entry;
    DestroyFunction destroy_entry;
};

}  // namespace kiv
