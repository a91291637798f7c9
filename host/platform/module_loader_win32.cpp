// SPDX-License-Identifier: MIT
// Loading modules with LoadLibrary, and finding the executable's folder from its module path.
#include <windows.h>

#include <array>

#include "kiv/module_loader.h"

namespace kiv::platform {

std::unique_ptr<LoadedModule> LoadedModule::open(const std::string& path, std::string& error) {
    HMODULE native = LoadLibraryA(path.c_str());
    if (native == nullptr) {
        error = "cannot load module '" + path + "': error " + std::to_string(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<LoadedModule>(new LoadedModule(native));
}

// Gives back the reference that open took. Once the last one is gone the module is unmapped, and
// addresses obtained through symbol() dangle.
LoadedModule::~LoadedModule() { FreeLibrary(static_cast<HMODULE>(native)); }

void* LoadedModule::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(native), name));
}

std::string module_file_name(const std::string& name) { return name + ".dll"; }

std::string executable_directory() {
    std::array<char, MAX_PATH> path{};
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that doesn't fit is cut and reported as the full buffer size, so with MAX_PATH at 260
    // a length of 259 is the longest accepted.
    if (length == 0 || length >= path.size()) return ".\\";
    std::string directory(path.data(), length);
    // Either separator counts, and it is kept: "C:\app\tool.exe" gives "C:\app\".
    return directory.substr(0, directory.find_last_of("\\/") + 1);
}

}  // namespace kiv::platform
