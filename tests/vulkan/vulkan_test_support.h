// SPDX-License-Identifier: MIT
// Shared by the Vulkan tests: every backend runs under the Khronos validation layer, and any
// warning or error it reports fails the test that caused it.
#pragma once

// Where no device (or no layer) is found each test is skipped with the
// reason; with KIV_REQUIRE_VULKAN=1 in the environment (CI on lavapipe) it
// fails instead. KIV_VULKAN_DEVICE picks the device, as it does for every
// host. Where the layer is not required (Windows, see tests/gpu), the
// backends run under it where it is installed, and without it elsewhere.

#include <gtest/gtest.h>

#include "gpu_backend.h"
#include "kiv/vulkan_backend.h"

namespace kiv_test {

inline kiv::VulkanOptions validated_options() {
    kiv::VulkanOptions options = kiv::vulkan_options_from_environment();
    options.validation = KIV_TEST_VULKAN_VALIDATION_REQUIRED || kiv::vulkan_validation_available();
    options.on_message = [](kiv::VulkanMessageSeverity severity, const std::string& message) {
        ADD_FAILURE() << "Vulkan validation " << (severity == kiv::VulkanMessageSeverity::error ? "error" : "warning")
                      << ": " << message;
    };
    return options;
}

inline GpuBackend vulkan_backend() {
    return {"vulkan", "KIV_REQUIRE_VULKAN", [](unsigned width, unsigned height, std::string& error) {
                return kiv::make_vulkan_renderer(width, height, validated_options(), error);
            }};
}

inline kiv::VulkanBackend& vulkan_of(kiv::Renderer& renderer) {
    return static_cast<kiv::VulkanBackend&>(renderer.backend());
}

}  // namespace kiv_test

// Declares `name`, a validated Vulkan renderer of width × height, or skips
// the test (fails it where Vulkan is required) with the reason none can be made.
#define KIV_VULKAN_RENDERER(name, width, height) \
    KIV_GPU_RENDERER_OF(kiv_test::vulkan_backend(), name, width, height)
