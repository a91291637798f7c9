// SPDX-License-Identifier: MIT
// Recording into the backend's one command buffer and submitting it: waits cut into slices
// but never given up on, and a lost device that ends all further use.
#include "backends/vulkan/vulkan_commands.h"

#include "kiv/log_mgr.h"

namespace kiv::vk {

namespace {

const char* const log_source = "vulkan";

// A wait is cut into slices so a GPU that takes very long shows in the log.
// It is never given up on: a slow frame reported as a lost device would be
// a false verdict, and a hung GPU is reset by its driver, which then
// reports the loss.
constexpr std::uint64_t wait_slice_ns = 10'000'000'000;

}  // namespace

bool CommandStream::init(VkDevice device_handle, VkQueue queue_handle, std::uint32_t queue_family,
                         std::string& error) {
    device = device_handle;
    queue = queue_handle;
    const VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                            VK_COMMAND_POOL_CREATE_TRANSIENT_BIT, queue_family};
    if (!vk::create(vkCreateCommandPool, "vkCreateCommandPool", device, pool_info, pool, error)) return false;
    const VkCommandBufferAllocateInfo buffer_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                                  pool.get(), VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    const VkResult result = vkAllocateCommandBuffers(device, &buffer_info, &buffer);
    if (result != VK_SUCCESS) {
        error = failed("vkAllocateCommandBuffers", result);
        return false;
    }
    const VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    return vk::create(vkCreateFence, "vkCreateFence", device, fence_info, fence, error);
}

bool CommandStream::begin() {
    if (device_lost) return false;
    if (recording) return true;
    const VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                        VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    const VkResult result = vkBeginCommandBuffer(buffer, &info);
    if (result != VK_SUCCESS) {
        fail("beginning a command buffer", result);
        return false;
    }
    recording = true;
    return true;
}

VkCommandBuffer CommandStream::outside_render_pass() {
    if (!begin()) return VK_NULL_HANDLE;
    if (open_pass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(buffer);
        open_pass = VK_NULL_HANDLE;
    }
    return buffer;
}

VkCommandBuffer CommandStream::inside_render_pass(VkRenderPass render_pass, VkFramebuffer framebuffer,
                                                  VkExtent2D extent) {
    if (open_pass == framebuffer && recording && !device_lost) return buffer;
    if (outside_render_pass() == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    const VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO,
                                     nullptr,
                                     render_pass,
                                     framebuffer,
                                     {{0, 0}, extent},
                                     0,
                                     nullptr};
    vkCmdBeginRenderPass(buffer, &info, VK_SUBPASS_CONTENTS_INLINE);
    open_pass = framebuffer;
    return buffer;
}

void CommandStream::restart() {
    ++batch_number;
    recording = false;
    open_pass = VK_NULL_HANDLE;
    vkResetCommandPool(device, pool.get(), 0);
}

void CommandStream::fail(const std::string& what, VkResult result, bool work_may_still_run) {
    const std::string reason = result == VK_ERROR_DEVICE_LOST ? "the Vulkan device was lost (VK_ERROR_DEVICE_LOST)"
                                                              : std::string("Vulkan failed (") + result_name(result) + ")";
    // Once submitted work may still run, its command buffer cannot be
    // reused, so that too ends the device's use.
    if (result == VK_ERROR_DEVICE_LOST || work_may_still_run) {
        device_lost = true;
        lost_because = reason + " while " + what;
        LogMgr::get().write(LogLevel::error, log_source,
                            reason + " while " + what + "; from now on drawing does nothing and read-backs fail");
        return;
    }
    LogMgr::get().write(LogLevel::error, log_source, reason + " while " + what + "; that work is dropped");
}

bool CommandStream::submit_and_wait() {
    if (device_lost) return false;
    if (!recording) return true;
    outside_render_pass();
    VkResult result = vkEndCommandBuffer(buffer);
    if (result != VK_SUCCESS) {
        fail("recording commands", result);
        if (!device_lost) restart();
        return false;
    }
    recording = false;
    ++batch_number;
    if (simulate_loss) {
        simulate_loss = false;
        fail("submitting commands (simulated)", VK_ERROR_DEVICE_LOST);
        return false;
    }
    const VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, &buffer, 0, nullptr};
    result = vkQueueSubmit(queue, 1, &submit, fence.get());
    if (result != VK_SUCCESS) {
        fail("submitting commands", result);
        if (!device_lost) restart();
        return false;
    }
    ++submission_count;
    const VkFence submitted = fence.get();
    for (std::uint64_t waited_ns = wait_slice_ns;; waited_ns += wait_slice_ns) {
        result = vkWaitForFences(device, 1, &submitted, VK_TRUE, wait_slice_ns);
        if (result != VK_TIMEOUT) break;
        LogMgr::get().write(LogLevel::warning, log_source,
                            "the GPU has not finished after " + std::to_string(waited_ns / 1'000'000'000) +
                                " s; still waiting");
    }
    if (result != VK_SUCCESS) {
        // After a loss the fence may never signal; the device is not used again.
        fail("waiting for the GPU", result, true);
        return false;
    }
    vkResetFences(device, 1, &submitted);
    restart();
    return true;
}

}  // namespace kiv::vk

namespace kiv::vk {

void CommandStream::drain() {
    if (submit_and_wait()) return;
    if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
}

}  // namespace kiv::vk
