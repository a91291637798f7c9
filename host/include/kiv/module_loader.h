// SPDX-License-Identifier: MIT
// Loading modules at run time (LoadLibrary on Windows, dlopen elsewhere), and where a host
// looks for them: a module's file name on this platform and the executable's own folder.
#pragma once

#include <memory>
#include <string>

#include "kiv/kiv_export.h"

namespace kiv::platform {

class KIV_API LoadedModule {
public:
    // Null, with a message in `error`, when the module cannot be loaded.
    static std::unique_ptr<LoadedModule> open(const std::string& path, std::string& error);
    ~LoadedModule();  // unloads the module

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

private:
    explicit LoadedModule(void* handle) : native(handle) {}
    void* native;
};

// The file name of a module called `name` on this platform ("name.dll", "name.so").
KIV_API std::string module_file_name(const std::string& name);

// The folder of the running executable, with a trailing separator.
KIV_API std::string executable_directory();

}  // namespace kiv::platform
