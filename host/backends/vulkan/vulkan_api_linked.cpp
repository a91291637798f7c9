// SPDX-License-Identifier: MIT
// The Vulkan seam where the library links the loader (Linux): its entry points are the loader's
// exports, resolved by the dynamic linker, so there is nothing to load.
#include "backends/vulkan/vulkan_api.h"

namespace kiv::vk {

bool open_loader(std::string& /*error*/) { return true; }

bool load_instance_functions(VkInstance /*instance*/, std::string& /*error*/) { return true; }

std::string instance_failure_hint() { return {}; }

}  // namespace kiv::vk
