// SPDX-License-Identifier: MIT
// Vulkan objects of one device that destroy themselves, move-only, and the helpers that make
// them. The device must outlive them: owners declare their objects after whatever keeps it.
#pragma once

#include <string>
#include <utility>

#include "backends/vulkan/vulkan_api.h"

namespace kiv::vk {

template <typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
class DeviceObject {
public:
    DeviceObject() = default;
    DeviceObject(VkDevice owner, Handle created) : device(owner), handle(created) {}
    DeviceObject(DeviceObject&& other) noexcept
        : device(other.device), handle(std::exchange(other.handle, VK_NULL_HANDLE)) {}
    DeviceObject& operator=(DeviceObject&& other) noexcept {
        if (this != &other) {
            reset();
            device = other.device;
            handle = std::exchange(other.handle, VK_NULL_HANDLE);
        }
        return *this;
    }
    ~DeviceObject() { reset(); }

    Handle get() const { return handle; }
    explicit operator bool() const { return handle != VK_NULL_HANDLE; }

    void reset() {
        if (handle != VK_NULL_HANDLE) Destroy(device, handle, nullptr);
        handle = VK_NULL_HANDLE;
    }

private:
    VkDevice device = VK_NULL_HANDLE;
    Handle handle = VK_NULL_HANDLE;
};

using Buffer = DeviceObject<VkBuffer, vkDestroyBuffer>;
using CommandPool = DeviceObject<VkCommandPool, vkDestroyCommandPool>;
using DescriptorPool = DeviceObject<VkDescriptorPool, vkDestroyDescriptorPool>;
using DescriptorSetLayout = DeviceObject<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using Fence = DeviceObject<VkFence, vkDestroyFence>;
using Framebuffer = DeviceObject<VkFramebuffer, vkDestroyFramebuffer>;
using Image = DeviceObject<VkImage, vkDestroyImage>;
using ImageView = DeviceObject<VkImageView, vkDestroyImageView>;
using Memory = DeviceObject<VkDeviceMemory, vkFreeMemory>;
using Pipeline = DeviceObject<VkPipeline, vkDestroyPipeline>;
using PipelineLayout = DeviceObject<VkPipelineLayout, vkDestroyPipelineLayout>;
using RenderPass = DeviceObject<VkRenderPass, vkDestroyRenderPass>;
using ShaderModule = DeviceObject<VkShaderModule, vkDestroyShaderModule>;

// A Vulkan structure of `type` with every other member zero.
template <typename Structure>
Structure structure(VkStructureType type) {
    Structure value{};
    value.sType = type;
    return value;
}

// The name of a result, e.g. "VK_ERROR_DEVICE_LOST".
const char* result_name(VkResult result);

// "<call> failed (<result>)", for error messages.
inline std::string failed(const char* call, VkResult result) {
    return std::string(call) + " failed (" + result_name(result) + ")";
}

// Makes one object with a vkCreate* function that takes a device and a
// create info, into `object`; false with the call and its result in `error`.
template <typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*), typename Info>
bool create(VkResult (*make)(VkDevice, const Info*, const VkAllocationCallbacks*, Handle*), const char* call,
            VkDevice device, const Info& info, DeviceObject<Handle, Destroy>& object, std::string& error) {
    Handle handle = VK_NULL_HANDLE;
    const VkResult result = make(device, &info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        error = failed(call, result);
        return false;
    }
    object = DeviceObject<Handle, Destroy>(device, handle);
    return true;
}

}  // namespace kiv::vk
