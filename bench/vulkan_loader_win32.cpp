// SPDX-License-Identifier: MIT
// The Vulkan loader on Windows: vulkan-1.dll from the system folder, where drivers install it
// and where Wine keeps its own.
#include <windows.h>

#include "vulkan_loader.h"

namespace kiv_bench {

PFN_vkGetInstanceProcAddr load_vulkan_loader(std::string& error) {
    HMODULE loader = LoadLibraryExW(L"vulkan-1.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loader == nullptr) {
        error = "cannot load vulkan-1.dll: error " + std::to_string(GetLastError());
        return nullptr;
    }
    // GetProcAddress returns a generic function pointer; the loader exports
    // this one with the signature the headers give it.
    auto entry = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void (*)()>(GetProcAddress(loader, "vkGetInstanceProcAddr")));
    if (entry == nullptr) error = "vulkan-1.dll has no vkGetInstanceProcAddr";
    return entry;
}

}  // namespace kiv_bench
