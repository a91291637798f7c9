// SPDX-License-Identifier: MIT
// The command stream every Vulkan draw and read-back is recorded into, and what a lost
// device does to it.
#pragma once

#include <cstdint>
#include <string>

#include "backends/vulkan/vulkan_api.h"
#include "backends/vulkan/vulkan_objects.h"

namespace kiv::vk {

// The one command buffer a backend records into, and its submission. Drawing
// accumulates in it until something needs the result: then it is submitted
// and waited for on a fence, and recording starts afresh. It remembers the
// render pass it has open, so any command can end it first.
//
// A lost device (VK_ERROR_DEVICE_LOST from a submission or a wait) is
// logged once; from then on nothing is recorded or submitted.
class CommandStream {
public:
    // False with the reason in `error` when the pool, buffer or fence cannot be made.
    bool init(VkDevice device_handle, VkQueue queue_handle, std::uint32_t queue_family, std::string& error);

    // The command buffer, outside any render pass; null once the device is lost.
    VkCommandBuffer outside_render_pass();
    // The command buffer inside a render pass on `framebuffer`, begun unless
    // one on it is already open; null once the device is lost.
    VkCommandBuffer inside_render_pass(VkRenderPass render_pass, VkFramebuffer framebuffer, VkExtent2D extent);

    // Submits what was recorded, if anything, and waits until the GPU has
    // done it. False when the device is lost or the submission failed (the
    // recorded work is then dropped, and the reason logged).
    bool submit_and_wait();

    // Submits what was recorded and waits for it, or after a loss waits for
    // the device to let go of everything, so objects may be destroyed.
    // Not for frame loops: it is what giving back a surface does.
    void drain();

    bool lost() const { return device_lost; }
    // What ended the device's use, once lost() says so.
    const std::string& loss_reason() const { return lost_because; }
    // Which batch of commands is being recorded: it changes whenever the
    // recorded commands have been submitted or dropped, so memory they read
    // may be written again.
    std::uint64_t batch() const { return batch_number; }
    // The next submission fails as on a lost device, without reaching the GPU.
    void simulate_device_loss() { simulate_loss = true; }
    std::uint64_t submissions() const { return submission_count; }

private:
    bool begin();
    void restart();
    void fail(const std::string& what, VkResult result, bool work_may_still_run = false);

    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    CommandPool pool;
    VkCommandBuffer buffer = VK_NULL_HANDLE;  // freed with the pool
    Fence fence;
    bool recording = false;
    VkFramebuffer open_pass = VK_NULL_HANDLE;
    bool device_lost = false;
    std::string lost_because;
    bool simulate_loss = false;
    std::uint64_t submission_count = 0;
    std::uint64_t batch_number = 0;
};

}  // namespace kiv::vk
