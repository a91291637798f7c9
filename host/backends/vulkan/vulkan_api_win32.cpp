// SPDX-License-Identifier: MIT
// The Vulkan seam on Windows: vulkan-1.dll loaded at run time, from the application's folder or
// the system's, and every entry point the backend calls resolved through vkGetInstanceProcAddr.
#include <windows.h>

#include "backends/vulkan/vulkan_api.h"

namespace kiv::vk {

namespace {

// The loader's name everywhere: a GPU driver installs it into the system
// folder; a test puts a stand-in beside the program.
const wchar_t* const loader_name = L"vulkan-1.dll";

template <typename Function>
bool resolve(PFN_vkGetInstanceProcAddr get_instance_proc_addr, VkInstance instance, const char* name,
             Function& function, std::string& error) {
    function = reinterpret_cast<Function>(get_instance_proc_addr(instance, name));
    if (function != nullptr) return true;
    error = std::string("the Vulkan loader vulkan-1.dll lacks ") + name;
    return false;
}

}  // namespace

bool open_loader(std::string& error) {
    if (loaded::vkGetInstanceProcAddr != nullptr) return true;
    // The default folders are the application's and the system's: the
    // current folder and PATH could hold any file of that name.
    const HMODULE module = LoadLibraryExW(loader_name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        error = "the Vulkan loader vulkan-1.dll is not installed (error " + std::to_string(GetLastError()) +
                "): it comes with a GPU driver that supports Vulkan";
        return false;
    }
    const auto get_instance_proc_addr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        reinterpret_cast<void*>(GetProcAddress(module, "vkGetInstanceProcAddr")));
    if (get_instance_proc_addr == nullptr) {
        FreeLibrary(module);
        error = "vulkan-1.dll is no Vulkan loader: it has no vkGetInstanceProcAddr";
        return false;
    }
#define KIV_VULKAN_RESOLVE(name)                                                        \
    if (!resolve(get_instance_proc_addr, VK_NULL_HANDLE, #name, loaded::name, error)) { \
        FreeLibrary(module);                                                            \
        return false;                                                                   \
    }
    KIV_VULKAN_GLOBAL_FUNCTIONS(KIV_VULKAN_RESOLVE)
#undef KIV_VULKAN_RESOLVE
    // Once found, the loader stays for the life of the process, like the
    // instance that keeps its drivers loaded.
    loaded::vkGetInstanceProcAddr = get_instance_proc_addr;
    return true;
}

bool load_instance_functions(VkInstance instance, std::string& error) {
#define KIV_VULKAN_RESOLVE(name) \
    if (!resolve(loaded::vkGetInstanceProcAddr, instance, #name, loaded::name, error)) return false;
    KIV_VULKAN_INSTANCE_FUNCTIONS(KIV_VULKAN_RESOLVE)
#undef KIV_VULKAN_RESOLVE
    return true;
}

std::string instance_failure_hint() {
    // Wine's Vulkan goes through its X11 driver, which needs a display even
    // to draw off screen; without one, instances cannot be made. The driver
    // is chosen once for the whole Wine session, by its first program.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return {};
    return " (under Wine, Vulkan needs an X server: DISPLAY must name a running one, and must have when the Wine "
           "session started)";
}

}  // namespace kiv::vk
