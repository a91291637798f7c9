// SPDX-License-Identifier: MIT
// The Vulkan loader on POSIX: libvulkan.so.1, as the Khronos loader's package installs it.
#include <dlfcn.h>

#include "vulkan_loader.h"

namespace kiv_bench {

PFN_vkGetInstanceProcAddr load_vulkan_loader(std::string& error) {
    void* loader = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (loader == nullptr) {
        const char* reason = dlerror();
        error = std::string("cannot load libvulkan.so.1: ") + (reason != nullptr ? reason : "unknown reason");
        return nullptr;
    }
    auto entry = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(loader, "vkGetInstanceProcAddr"));
    if (entry == nullptr) error = "libvulkan.so.1 has no vkGetInstanceProcAddr";
    return entry;
}

}  // namespace kiv_bench
