// SPDX-License-Identifier: MIT
// The Vulkan backend's entry points in builds without it: the host can still
// offer the choice and tell the user why it cannot be made.
#include "kiv/vulkan_backend.h"

namespace kiv {

namespace {

const char* const missing =
    "this build has no Vulkan backend (the Vulkan loader, its headers or glslc were not found when it was "
    "configured)";

}  // namespace

bool vulkan_backend_available() { return false; }

bool vulkan_validation_available() { return false; }

std::vector<VulkanDevice> list_vulkan_devices(std::string& error) {
    error = missing;
    return {};
}

std::unique_ptr<Renderer> make_vulkan_renderer(unsigned /*width*/, unsigned /*height*/,
                                               const VulkanOptions& /*options*/, std::string& error) {
    error = missing;
    return nullptr;
}

std::unique_ptr<Renderer> make_vulkan_renderer(unsigned width, unsigned height, std::string& error) {
    return make_vulkan_renderer(width, height, VulkanOptions{}, error);
}

}  // namespace kiv
