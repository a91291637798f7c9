// SPDX-License-Identifier: MIT
// Single Vulkan calls timed on an instance and device of their own, outside the backend: what
// one call into the driver costs (under Wine: through winevulkan's thunks to the Linux
// loader), and what a submission that carries no work costs until its fence signals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "timing_table.h"

namespace kiv_bench {

class VulkanCalls {
public:
    // On the device the backend's choice `device_choice` puts first
    // (kiv::vulkan_device_order); null with the reason when there is no
    // loader or device, or one cannot be made.
    static std::unique_ptr<VulkanCalls> create(const std::string& device_choice, std::string& error);
    ~VulkanCalls();

    // vulkan_call/get_fence_status, vulkan_call/reset_fences (a hundred calls
    // a run) and vulkan_call/empty_submit_and_wait (one submission of no
    // command buffers, its fence waited for and reset). They stay valid while
    // this object lives.
    std::vector<TimedCase> cases();
    const std::string& device_name() const { return device_name_; }

    VulkanCalls(const VulkanCalls&) = delete;
    VulkanCalls& operator=(const VulkanCalls&) = delete;

private:
    struct Api;
    VulkanCalls();

    std::unique_ptr<Api> api_;
    std::string device_name_;
};

}  // namespace kiv_bench
