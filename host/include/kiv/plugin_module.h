#pragma once

#include <memory>
#include <string>

#include "kiv/kiv_export.h"
#include "kiv/module_loader.h"
#include "kiv/plugin.h"

namespace kiv {

// A plug-in module loaded by a host: the module and its two exported entry
// points, found by name. Everything else goes through the Plugin object.
class KIV_API PluginModule {
public:
    using CreateFunction = Plugin* (*)();
    using DestroyFunction = int (*)(Plugin*);

    // Null, with a message in `error`, when the file cannot be loaded or does
    // not export both entry points.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);

    Plugin* create() const { return create_(); }
    int destroy(Plugin* plugin) const { return destroy_(plugin); }

private:
    PluginModule(std::unique_ptr<platform::LoadedModule> module, CreateFunction create, DestroyFunction destroy);
    std::unique_ptr<platform::LoadedModule> module_;
    CreateFunction create_;
    DestroyFunction destroy_;
};

}  // namespace kiv
