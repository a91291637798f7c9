// SPDX-License-Identifier: MIT
// The Vulkan API as the backend calls it: the loader's own functions where the library links it
// (Linux), and on Windows, where vulkan-1.dll is loaded at run time, stand-ins of the same names.
#pragma once

// On Windows the build defines VK_NO_PROTOTYPES: kiv_x32.dll must start on a
// machine without a Vulkan driver, so it imports nothing of the loader and
// takes every entry point from vulkan-1.dll once it is found. The stand-ins
// below carry the loader's names, in the namespace the backend is written in,
// so its sources read the same on every platform; they are plain functions
// (not the loader's pointers), so that they can also be template arguments
// (DeviceObject's destroy function) and deduced (vk::create).
//
// Where the loader is linked, the prototypes are the loader's exports, and
// the preloaded fault shim of the tests can stand in for them.
#include <vulkan/vulkan.h>

#include <string>

namespace kiv::vk {

// Makes the global entry points callable (vkGetInstanceProcAddr,
// vkCreateInstance, vkEnumerateInstanceLayerProperties). Nothing to do where
// the loader is linked; on Windows it loads vulkan-1.dll from the
// application's folder or the system's (never the current folder or PATH),
// once. False with the reason when there is no loader.
bool open_loader(std::string& error);

// Makes every other entry point callable, resolved through `instance`, which
// must live as long as the process: the loader's functions dispatch on the
// object they are given, so those of one instance serve every instance and
// device made later. False with the reason when the loader lacks one.
bool load_instance_functions(VkInstance instance, std::string& error);

// Said after a failure to make an instance, where the platform knows a
// likely cause (under Wine: no X server); empty otherwise.
std::string instance_failure_hint();

}  // namespace kiv::vk

#if defined(VK_NO_PROTOTYPES)

// The entry points the backend calls: the global ones, resolved without an
// instance, then the rest.
#define KIV_VULKAN_GLOBAL_FUNCTIONS(X) \
    X(vkCreateInstance)                \
    X(vkEnumerateInstanceLayerProperties)

#define KIV_VULKAN_INSTANCE_FUNCTIONS(X)        \
    X(vkAllocateCommandBuffers)                 \
    X(vkAllocateDescriptorSets)                 \
    X(vkAllocateMemory)                         \
    X(vkBeginCommandBuffer)                     \
    X(vkBindBufferMemory)                       \
    X(vkBindImageMemory)                        \
    X(vkCmdBeginRenderPass)                     \
    X(vkCmdBindDescriptorSets)                  \
    X(vkCmdBindPipeline)                        \
    X(vkCmdBindVertexBuffers)                   \
    X(vkCmdClearAttachments)                    \
    X(vkCmdClearColorImage)                     \
    X(vkCmdCopyImageToBuffer)                   \
    X(vkCmdDispatch)                            \
    X(vkCmdDraw)                                \
    X(vkCmdEndRenderPass)                       \
    X(vkCmdPipelineBarrier)                     \
    X(vkCmdPushConstants)                       \
    X(vkCmdSetScissor)                          \
    X(vkCmdSetViewport)                         \
    X(vkCreateBuffer)                           \
    X(vkCreateCommandPool)                      \
    X(vkCreateComputePipelines)                 \
    X(vkCreateDescriptorPool)                   \
    X(vkCreateDescriptorSetLayout)              \
    X(vkCreateDevice)                           \
    X(vkCreateFence)                            \
    X(vkCreateFramebuffer)                      \
    X(vkCreateGraphicsPipelines)                \
    X(vkCreateImage)                            \
    X(vkCreateImageView)                        \
    X(vkCreatePipelineLayout)                   \
    X(vkCreateRenderPass)                       \
    X(vkCreateShaderModule)                     \
    X(vkDestroyBuffer)                          \
    X(vkDestroyCommandPool)                     \
    X(vkDestroyDescriptorPool)                  \
    X(vkDestroyDescriptorSetLayout)             \
    X(vkDestroyDevice)                          \
    X(vkDestroyFence)                           \
    X(vkDestroyFramebuffer)                     \
    X(vkDestroyImage)                           \
    X(vkDestroyImageView)                       \
    X(vkDestroyInstance)                        \
    X(vkDestroyPipeline)                        \
    X(vkDestroyPipelineLayout)                  \
    X(vkDestroyRenderPass)                      \
    X(vkDestroyShaderModule)                    \
    X(vkDeviceWaitIdle)                         \
    X(vkEndCommandBuffer)                       \
    X(vkEnumerateDeviceExtensionProperties)     \
    X(vkEnumeratePhysicalDevices)               \
    X(vkFlushMappedMemoryRanges)                \
    X(vkFreeMemory)                             \
    X(vkGetBufferMemoryRequirements)            \
    X(vkGetDeviceQueue)                         \
    X(vkGetImageMemoryRequirements)             \
    X(vkGetPhysicalDeviceFormatProperties)      \
    X(vkGetPhysicalDeviceMemoryProperties)      \
    X(vkGetPhysicalDeviceProperties)            \
    X(vkGetPhysicalDeviceProperties2)           \
    X(vkGetPhysicalDeviceQueueFamilyProperties) \
    X(vkInvalidateMappedMemoryRanges)           \
    X(vkMapMemory)                              \
    X(vkQueueSubmit)                            \
    X(vkResetCommandPool)                       \
    X(vkResetFences)                            \
    X(vkUpdateDescriptorSets)                   \
    X(vkWaitForFences)

namespace kiv::vk::loaded {

// The entry points as the loader gives them: written once, by open_loader
// and load_instance_functions under the backend's instance mutex, before any
// backend can call them; read-only after.
#define KIV_VULKAN_POINTER(name) inline PFN_##name name = nullptr;
KIV_VULKAN_POINTER(vkGetInstanceProcAddr)
KIV_VULKAN_GLOBAL_FUNCTIONS(KIV_VULKAN_POINTER)
KIV_VULKAN_INSTANCE_FUNCTIONS(KIV_VULKAN_POINTER)
#undef KIV_VULKAN_POINTER

// A plain function with the signature of `Function` (a PFN_ type, in the
// loader's calling convention) that calls through `pointer`.
template <auto& pointer, typename Function>
struct Call;
template <auto& pointer, typename Result, typename... Arguments>
struct Call<pointer, Result(VKAPI_PTR*)(Arguments...)> {
    static Result call(Arguments... arguments) { return pointer(arguments...); }
};

}  // namespace kiv::vk::loaded

namespace kiv {

#define KIV_VULKAN_STAND_IN(name) \
    inline constexpr auto name = &vk::loaded::Call<vk::loaded::name, PFN_##name>::call;
KIV_VULKAN_STAND_IN(vkGetInstanceProcAddr)
KIV_VULKAN_GLOBAL_FUNCTIONS(KIV_VULKAN_STAND_IN)
KIV_VULKAN_INSTANCE_FUNCTIONS(KIV_VULKAN_STAND_IN)
#undef KIV_VULKAN_STAND_IN

}  // namespace kiv

#endif
