// SPDX-License-Identifier: MIT
// The render pass, pipelines and push-constant layouts the Vulkan backend draws and reads
// back with, laid out as the shaders in shaders/ expect them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "backends/vulkan/vulkan_api.h"
#include "backends/vulkan/vulkan_objects.h"

namespace kiv::vk {

// Push constants, laid out as the shaders in shaders/ declare them.
struct FullscreenPush {
    float params[7][4];
    float size[2];
};
static_assert(sizeof(FullscreenPush) == 120, "FullscreenPush must match kiv/vulkan_fullscreen.glsl");

struct InvertPush {
    std::uint32_t surface_size[2];
};

struct ReadBackPush {
    std::uint32_t width;
    std::uint32_t rows;
    std::uint32_t first_row;
};

// The render pass every surface is drawn in, and the backend's own
// pipelines. Surfaces rest in COLOR_ATTACHMENT_OPTIMAL between commands, so
// the pass loads and stores them in that layout. Viewport and scissor are
// set per draw.
struct Pipelines {
    RenderPass render_pass;
    ShaderModule fullscreen_vertex;  // with kiv_layer, for fullscreen shaders
    PipelineLayout fullscreen_layout;
    PipelineLayout gradient_layout;
    Pipeline gradient;
    PipelineLayout invert_layout;
    Pipeline invert;
    DescriptorSetLayout read_back_set_layout;
    PipelineLayout read_back_layout;
    Pipeline read_back;
    DescriptorPool descriptor_pool;
    VkDescriptorSet read_back_set = VK_NULL_HANDLE;  // freed with the pool

    // False with `error` set when the device refuses one of them.
    bool create(VkDevice device, std::string& error);

    // The two pipelines of a fullscreen shader: drawing over the surface, and
    // blending over it with its alpha. False with `error` set for SPIR-V the
    // device does not take.
    bool make_fullscreen(VkDevice device, std::span<const std::uint32_t> spirv, Pipeline& replace, Pipeline& alpha,
                         std::string& error) const;
};

}  // namespace kiv::vk
