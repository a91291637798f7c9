// SPDX-License-Identifier: MIT
// The Vulkan loader's one entry point, found at run time: dlopen of libvulkan.so.1 on POSIX,
// LoadLibrary of vulkan-1.dll on Windows (under Wine, Wine's own loader).
#pragma once

#include <vulkan/vulkan.h>

#include <string>

namespace kiv_bench {

// vkGetInstanceProcAddr of the system's loader, which stays loaded; null
// with the reason in `error` when there is none. Every other entry point is
// asked of it, so a call goes where an application's call goes: through the
// loader's dispatch (and under Wine through winevulkan's thunks).
PFN_vkGetInstanceProcAddr load_vulkan_loader(std::string& error);

}  // namespace kiv_bench
