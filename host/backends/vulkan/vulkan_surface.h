// SPDX-License-Identifier: MIT
// What the Vulkan backend draws into and reads back through: surface images, mapped host
// buffers, and the barrier between their uses.
#pragma once

#include <string>

#include "backends/vulkan/vulkan_api.h"
#include "backends/vulkan/vulkan_objects.h"

namespace kiv::vk {

class Context;

// Where draws land: an RGBA8 image with its view and framebuffer. Between
// commands it rests in COLOR_ATTACHMENT_OPTIMAL; a read-back moves it out
// and back.
struct Surface {
    // Declared in the order they are made, so they go in reverse.
    Memory memory;
    Image image;
    ImageView view;
    Framebuffer framebuffer;
    unsigned width = 0;
    unsigned height = 0;

    VkExtent2D extent() const { return {width, height}; }
};

// Makes a surface usable with `render_pass`, and records its clear to zero
// (like a new software surface) on the context's command stream. False with
// `error` set when the device refuses it.
bool make_surface(Context& context, VkRenderPass render_pass, unsigned width, unsigned height, Surface& surface,
                  std::string& error);

// A buffer mapped into host memory for as long as it lives.
struct HostBuffer {
    Memory memory;
    Buffer buffer;
    void* mapped = nullptr;
    VkDeviceSize size = 0;
    bool coherent = false;  // else reads need vkInvalidateMappedMemoryRanges
};

// Host-visible memory, with the `preferred` flags where the device has them.
bool make_host_buffer(Context& context, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags preferred,
                      HostBuffer& buffer, std::string& error);

// One pipeline barrier on the whole colour image, with a layout change.
void image_barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags source_stages, VkAccessFlags source_access,
                   VkPipelineStageFlags destination_stages, VkAccessFlags destination_access);

}  // namespace kiv::vk
