// SPDX-License-Identifier: MIT
// What one Vulkan backend and its render targets share, and where their memory comes from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kiv/renderer_backend.h"
#include "kiv/vulkan_backend.h"
#include "backends/vulkan/vulkan_api.h"
#include "backends/vulkan/vulkan_commands.h"
#include "backends/vulkan/vulkan_objects.h"

namespace kiv::vk {

// What one backend and its render targets share: an instance (with the
// validation layer's messenger when asked for), the device chosen, its
// graphics and compute queue, and the command stream. Targets keep it
// alive, so one given back after the backend still frees its objects.
class Context {
public:
    // Null with a message naming every device tried and why it failed.
    static std::shared_ptr<Context> create(const VulkanOptions& options, std::string& error);
    ~Context();

    VkDevice device() const { return logical_device; }
    const VkPhysicalDeviceLimits& limits() const { return properties.limits; }
    CommandStream& commands() { return command_stream; }
    const DeviceInfo& device_info() const { return info; }
    const std::string& description() const { return description_text; }
    bool validation_enabled() const { return messenger != VK_NULL_HANDLE; }

    // Memory for `requirements` with every flag of `required`, and those of
    // `preferred` where a type has them; false with `error` set when no type
    // fits or the device is out of memory. `flags` are the type's.
    bool allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                  VkMemoryPropertyFlags preferred, Memory& memory, VkMemoryPropertyFlags& flags,
                  std::string& error) const;

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

private:
    struct MessageRelay;
    Context() = default;

    // The relay goes last: the layer reports until the instance is gone.
    std::unique_ptr<MessageRelay> relay;
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceMemoryProperties memory_properties{};
    VkDevice logical_device = VK_NULL_HANDLE;
    CommandStream command_stream;
    DeviceInfo info;
    std::string description_text;
};

// The devices the loader lists, for list_vulkan_devices.
std::vector<VulkanDevice> list_devices(std::string& error);

// Whether the validation layer is installed, for vulkan_validation_available.
bool validation_available();

}  // namespace kiv::vk
