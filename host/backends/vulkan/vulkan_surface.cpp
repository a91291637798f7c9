// SPDX-License-Identifier: MIT
// Making the images draws land in and the mapped buffers read-backs land in, and the barrier
// that moves an image from one layout to another.
#include "backends/vulkan/vulkan_surface.h"

#include "backends/vulkan/vulkan_context.h"

namespace kiv::vk {

namespace {

// Covers exactly the one mip level and one array layer that make_surface gives its images. The
// barrier, the clear and the view share it, so an image with more levels or layers would be only
// partly transitioned, cleared and viewed.
constexpr VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

}  // namespace

// Only records the barrier; the layout changes when the command buffer executes. `from` must be
// the layout the image has at that point of the stream, or VK_IMAGE_LAYOUT_UNDEFINED, which allows
// the old contents to be discarded. Ignoring both queue family indices means no ownership transfer
// takes place.
void image_barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkPipelineStageFlags source_stages, VkAccessFlags source_access,
                   VkPipelineStageFlags destination_stages, VkAccessFlags destination_access) {
    const VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                                       nullptr,
                                       source_access,
                                       destination_access,
                                       from,
                                       to,
                                       VK_QUEUE_FAMILY_IGNORED,
                                       VK_QUEUE_FAMILY_IGNORED,
                                       image,
                                       colour_range};
    vkCmdPipelineBarrier(commands, source_stages, destination_stages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Builds everything in a local Surface and moves it out at the end, so a failure leaves the
// caller's `surface` as it was. The clear is only recorded here, so the image must still exist
// when that command stream executes.
bool make_surface(Context& context, VkRenderPass render_pass, unsigned width, unsigned height, Surface& surface,
                  std::string& error) {
    const VkDevice device = context.device();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    Surface made;
    made.width = width;
    made.height = height;

    auto image_info = structure<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    image_info.imageType = VK_IMAGE_TYPE_2D;
    image_info.format = VK_FORMAT_R8G8B8A8_UNORM;
    image_info.extent = {width, height, 1};
    image_info.mipLevels = 1;
    image_info.arrayLayers = 1;
    image_info.samples = VK_SAMPLE_COUNT_1_BIT;
    image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Attachment use is for the framebuffer, transfer destination for the clear below, transfer
    // source for copying pixels out, and storage for access from shaders as a storage image.
    image_info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The reason vk::create leaves in `error` becomes the tail of a longer message: a 640 by 480
    // request gives "cannot make a 640x480 RGBA8 image: " and then the reason.
    if (!vk::create(vkCreateImage, "vkCreateImage", device, image_info, made.image, error)) {
        error = "cannot make a " + size + " RGBA8 image: " + error;
        return false;
    }
    const VkImage image = made.image.get();
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, image, &requirements);
    VkMemoryPropertyFlags flags = 0;
    // Device-local memory is a preference here, with no required property, and the resulting flags
    // go unused because this memory is never mapped.
    if (!context.allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, made.memory, flags, error)) {
        error = "cannot make a " + size + " RGBA8 image: " + error;
        return false;
    }
    // Has to come before the view is created, since Vulkan requires an image to have memory bound
    // by then.
    const VkResult result = vkBindImageMemory(device, image, made.memory.get(), 0);
    if (result != VK_SUCCESS) {
        error = "cannot make a " + size + " RGBA8 image: " + failed("vkBindImageMemory", result);
        return false;
    }

    auto view_info = structure<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view_info.image = image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = VK_FORMAT_R8G8B8A8_UNORM;
    view_info.subresourceRange = colour_range;
    if (!vk::create(vkCreateImageView, "vkCreateImageView", device, view_info, made.view, error)) {
        error = "cannot make a " + size + " image view: " + error;
        return false;
    }
    const VkImageView view = made.view.get();

    auto framebuffer_info = structure<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    framebuffer_info.renderPass = render_pass;
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &view;
    framebuffer_info.width = width;
    framebuffer_info.height = height;
    framebuffer_info.layers = 1;
    if (!vk::create(vkCreateFramebuffer, "vkCreateFramebuffer", device, framebuffer_info, made.framebuffer, error)) {
        error = "cannot make a " + size + " framebuffer: " + error;
        return false;
    }

    // Fetched only once every object exists, so a failed creation records nothing. The stream must
    // be outside a render pass because vkCmdClearColorImage is not allowed inside one.
    const VkCommandBuffer commands = context.commands().outside_render_pass();
    if (commands == VK_NULL_HANDLE) {
        error = "the Vulkan device is lost";
        return false;
    }
    // A new image has nothing to keep or wait for, hence the undefined old layout and the empty
    // source access. The clear waits for this transition.
    image_barrier(commands, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
    const VkClearColorValue zero{};
    vkCmdClearColorImage(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    // Makes the clear's writes visible to later draws and leaves the image in its resting layout.
    // Read access is included because blending and loading an attachment read it.
    image_barrier(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    surface = std::move(made);
    return true;
}

// `size` must be above zero, as Vulkan has no empty buffers. As in make_surface, the caller's
// `buffer` changes only on success.
bool make_host_buffer(Context& context, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags preferred,
                      HostBuffer& buffer, std::string& error) {
    const VkDevice device = context.device();
    HostBuffer made;
    auto info = structure<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!vk::create(vkCreateBuffer, "vkCreateBuffer", device, info, made.buffer, error)) {
        error = "cannot make a buffer of " + std::to_string(size) + " bytes: " + error;
        return false;
    }
    const VkBuffer handle = made.buffer.get();
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, handle, &requirements);
    VkMemoryPropertyFlags flags = 0;
    // Host-visible is required because vkMapMemory accepts no other memory; `preferred` is passed
    // as a wish. `flags` receives what the chosen memory really has.
    if (!context.allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, preferred, made.memory, flags, error))
        return false;
    VkResult result = vkBindBufferMemory(device, handle, made.memory.get(), 0);
    // Runs only after a successful bind, so `result` keeps the first failure and one message
    // serves both calls.
    if (result == VK_SUCCESS) result = vkMapMemory(device, made.memory.get(), 0, VK_WHOLE_SIZE, 0, &made.mapped);
    if (result != VK_SUCCESS) {
        error = "cannot map a buffer of " + std::to_string(size) + " bytes (" + std::string(result_name(result)) + ")";
        return false;
    }
    // The size asked for, which can be less than the mapped range, because requirements.size may
    // be rounded up.
    made.size = size;
    // Taken from the memory obtained and not from `preferred`, which the device may not have met;
    // a wrong true would make readers skip the invalidation and see stale data.
    made.coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
    buffer = std::move(made);
    return true;
}

}  // namespace kiv::vk
