// SPDX-License-Identifier: MIT
// Loading modules with dlopen, and finding the executable's folder through /proc/self/exe.
#include <dlfcn.h>
#include <unistd.h>

#include <array>

#include "kiv/module_loader.h"

namespace kiv::platform {

std::unique_ptr<LoadedModule> LoadedModule::open(const std::string& path, std::string& error) {
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
    // instead of a later call. RTLD_LOCAL keeps its symbols out of the lookups of modules loaded
    // afterwards.
    void* native = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (native == nullptr) {
        // Read once and kept, because dlerror clears its message when it returns it.
        const char* reason = dlerror();
        error = "cannot load module '" + path + "': " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    return std::unique_ptr<LoadedModule>(new LoadedModule(native));
}

LoadedModule::~LoadedModule() { dlclose(native); }

void* LoadedModule::symbol(const char* name) const { return dlsym(native, name); }

std::string module_file_name(const std::string& name) { return name + ".so"; }

std::string executable_directory() {
    std::array<char, 4096> path{};
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "./";
    std::string directory(path.data(), static_cast<std::size_t>(length));
    // The separator stays, so a file name can be appended directly: "/opt/app/tool" has its last
    // slash at 8, and the first 9 characters give "/opt/app/".
    return directory.substr(0, directory.find_last_of('/') + 1);
}

}  // namespace kiv::platform
