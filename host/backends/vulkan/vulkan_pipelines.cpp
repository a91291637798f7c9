// SPDX-License-Identifier: MIT
// The backend's render pass and pipelines, made from the SPIR-V built into the library, and
// the pair of pipelines for each fullscreen shader a host hands in.
#include "backends/vulkan/vulkan_pipelines.h"

#include "backends/gradient_blend.h"

namespace kiv::vk {

namespace {

// SPIR-V compiled from shaders/ at build time.
const std::uint32_t fullscreen_vert[] =
#include "embedded/fullscreen.vert.spv.inc"
    ;
const std::uint32_t cover_vert[] =
#include "embedded/cover.vert.spv.inc"
    ;
const std::uint32_t gradient_frag[] =
#include "embedded/gradient.frag.spv.inc"
    ;
const std::uint32_t invert_vert[] =
#include "embedded/invert.vert.spv.inc"
    ;
const std::uint32_t invert_frag[] =
#include "embedded/invert.frag.spv.inc"
    ;
const std::uint32_t read_back_comp[] =
#include "embedded/read_back.comp.spv.inc"
    ;

// The words are needed only during the call, so a host's span may go away afterwards.
bool make_module(VkDevice device, std::span<const std::uint32_t> spirv, ShaderModule& module, std::string& error) {
    auto info = structure<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan counts the code in bytes although pCode points to 32-bit words; size() here would
    // pass a quarter of the shader.
    info.codeSize = spirv.size_bytes();
    info.pCode = spirv.data();
    return vk::create(vkCreateShaderModule, "vkCreateShaderModule", device, info, module, error);
}

// Each layout gets one push-constant range starting at offset 0 and at most one descriptor set. A
// null `set_layout` means the shader uses no descriptors.
bool make_layout(VkDevice device, VkShaderStageFlags stages, std::uint32_t push_bytes,
                 const VkDescriptorSetLayout* set_layout, PipelineLayout& layout, std::string& error) {
    // Commands that push constants with this layout must name these same stages, and the size must
    // be a multiple of 4.
    const VkPushConstantRange range{stages, 0, push_bytes};
    auto info = structure<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = set_layout != nullptr ? 1 : 0;
    info.pSetLayouts = set_layout;
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &range;
    return vk::create(vkCreatePipelineLayout, "vkCreatePipelineLayout", device, info, layout, error);
}

// How a graphics pipeline differs from the others.
struct GraphicsShape {
    // The handles here are borrowed: whoever fills the shape keeps the modules and layout alive
    // until make_graphics returns. Callers fill it by position, so reordering the members changes
    // what they pass.
    VkShaderModule vertex;
    VkShaderModule fragment;
    VkPipelineLayout layout;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // Left at its default this has a zero write mask and draws nothing, so callers pass no_blend()
    // or a state with a mask of their own.
    VkPipelineColorBlendAttachmentState blend{};
    // Null for pipelines drawn without vertex buffers, whose vertex shader then has no attributes
    // to read.
    const VkPipelineVertexInputStateCreateInfo* vertex_input = nullptr;
};

// Blending stays off from the zeroed state, so the shader's output replaces the pixel. The write
// mask has to be set even so, as a zero mask would discard all four channels. make_fullscreen also
// starts its alpha blend from this.
VkPipelineColorBlendAttachmentState no_blend() {
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    return blend;
}

// Builds every state structure as a local and links them by pointer into one create info, so all
// of them must stay in scope until vkCreateGraphicsPipelines returns. What the pipelines share is
// fixed here; what differs comes from `shape`. On failure `pipeline` keeps what it held.
bool make_graphics(VkDevice device, VkRenderPass render_pass, const GraphicsShape& shape, Pipeline& pipeline,
                   std::string& error) {
    VkPipelineShaderStageCreateInfo stages[2];
    for (int stage = 0; stage < 2; ++stage) {
        stages[stage] = structure<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stages[stage].stage = stage == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[stage].module = stage == 0 ? shape.vertex : shape.fragment;
        stages[stage].pName = "main";
    }
    const auto no_vertices =
        structure<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly =
        structure<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = shape.topology;
    auto viewport = structure<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // The counts are part of the pipeline even though the values are dynamic. The rectangles
    // themselves stay null here, so a draw is valid only after both have been set in the command
    // buffer.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster =
        structure<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With no culling the winding of the triangles does not matter, so the vertex shaders are free
    // to emit either order.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // The zero that structure() leaves is not a valid width; 1.0 is the one value that needs no
    // device feature.
    raster.lineWidth = 1.0F;
    auto multisample =
        structure<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    // Has to equal the sample count of the attachment in make_render_pass.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    auto blend = structure<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    // Has to equal the subpass's number of colour attachments, which is one.
    blend.attachmentCount = 1;
    blend.pAttachments = &shape.blend;
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = structure<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;

    // Depth and stencil state stays null, which is allowed because the render pass has no such
    // attachment. The subpass index stays 0, the only subpass there is.
    auto info = structure<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = shape.vertex_input != nullptr ? shape.vertex_input : &no_vertices;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = shape.layout;
    info.renderPass = render_pass;
    VkPipeline handle = VK_NULL_HANDLE;
    // This call also takes a pipeline cache and a count, so it does not fit the create() helper
    // and its result is checked by hand.
    const VkResult result = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &handle);
    if (result != VK_SUCCESS) {
        error = failed("vkCreateGraphicsPipelines", result);
        return false;
    }
    // Takes ownership of the handle and destroys any pipeline held before, which therefore must no
    // longer be in use by the device.
    pipeline = Pipeline(device, handle);
    return true;
}

bool make_render_pass(VkDevice device, RenderPass& render_pass, std::string& error) {
    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R8G8B8A8_UNORM;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    // Keeps the pixels already on the surface, which the inverting and alpha-blended draws read as
    // their destination. Clearing would lose them.
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layout are the same, so the pass makes no transition of its own. An image
    // must already be in this layout when the pass begins, and it is left so for the next one.
    colour.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    // Draws of one pass load what the previous pass on the surface stored.
    // Read-backs order themselves after the pass with barriers of their own.
    const VkSubpassDependency after_earlier_passes{VK_SUBPASS_EXTERNAL,
                                                   0,
                                                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                   VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                   VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                                   VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                                                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                                   0};
    auto info = structure<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 1;
    info.pAttachments = &colour;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &after_earlier_passes;
    return vk::create(vkCreateRenderPass, "vkCreateRenderPass", device, info, render_pass, error);
}

}  // namespace

// Builds in order of need: the render pass and layouts before the pipelines that name them, the
// set layout before the read-back layout and set. The first failure returns at once, leaving the
// members made so far in place; they free themselves with the struct.
bool Pipelines::create(VkDevice device, std::string& error) {
    if (!make_render_pass(device, render_pass, error)) return false;
    // These modules are needed only while pipelines are being made, so they are locals and go on
    // every return. The fullscreen vertex module is a member because make_fullscreen links it
    // again for each host shader.
    ShaderModule cover;
    ShaderModule gradient_fragment;
    ShaderModule invert_vertex;
    ShaderModule invert_fragment;
    ShaderModule read_back_module;
    // The chain stops at the first failure, so `error` describes the module that failed and is not
    // overwritten by a later one.
    if (!make_module(device, fullscreen_vert, fullscreen_vertex, error) || !make_module(device, cover_vert, cover, error) ||
        !make_module(device, gradient_frag, gradient_fragment, error) ||
        !make_module(device, invert_vert, invert_vertex, error) ||
        !make_module(device, invert_frag, invert_fragment, error) ||
        !make_module(device, read_back_comp, read_back_module, error))
        return false;

    // The stage given is the one that reads the constants: the fragment shader for fullscreen and
    // gradient, the vertex shader for invert. FullscreenPush takes 120 bytes, within the 128 that
    // Vulkan guarantees.
    if (!make_layout(device, VK_SHADER_STAGE_FRAGMENT_BIT, sizeof(FullscreenPush), nullptr, fullscreen_layout, error) ||
        !make_layout(device, VK_SHADER_STAGE_FRAGMENT_BIT, sizeof(gradient::GpuBlend), nullptr, gradient_layout,
                     error) ||
        !make_layout(device, VK_SHADER_STAGE_VERTEX_BIT, sizeof(InvertPush), nullptr, invert_layout, error))
        return false;

    if (!make_graphics(device, render_pass.get(),
                       {cover.get(), gradient_fragment.get(), gradient_layout.get(),
                        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, no_blend(), nullptr},
                       gradient, error))
        return false;

    // White drawn with (1 − destination) × source: 255 − value, exact for
    // 8-bit channels; alpha is masked off and kept.
    VkPipelineColorBlendAttachmentState inverting{};
    inverting.blendEnable = VK_TRUE;
    // With a white source a channel of 200 becomes 255 − 200 = 55, and the zero destination factor
    // adds nothing to it. Drawing the same pixel a second time brings 200 back, so a point drawn
    // twice cancels out.
    inverting.srcColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    inverting.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
    inverting.colorBlendOp = VK_BLEND_OP_ADD;
    inverting.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    inverting.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    inverting.alphaBlendOp = VK_BLEND_OP_ADD;
    inverting.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
    // Each vertex is a single 32-bit integer, so the buffer bound at 0 is a tightly packed array
    // with 4 bytes for each point.
    const VkVertexInputBindingDescription index_binding{0, sizeof(std::uint32_t), VK_VERTEX_INPUT_RATE_VERTEX};
    // Location 0, binding 0, offset 0. The UINT format hands the shader the integer unchanged; a
    // normalised or float format would not match an unsigned input.
    const VkVertexInputAttributeDescription index_attribute{0, 0, VK_FORMAT_R32_UINT, 0};
    auto index_input =
        structure<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    index_input.vertexBindingDescriptionCount = 1;
    index_input.pVertexBindingDescriptions = &index_binding;
    index_input.vertexAttributeDescriptionCount = 1;
    index_input.pVertexAttributeDescriptions = &index_attribute;
    if (!make_graphics(device, render_pass.get(),
                       {invert_vertex.get(), invert_fragment.get(), invert_layout.get(),
                        VK_PRIMITIVE_TOPOLOGY_POINT_LIST, inverting, &index_input},
                       invert, error))
        return false;

    // The compute read-back: the surface as a storage image, the host
    // buffer bound with a dynamic offset so a large surface can be read in
    // bands through one descriptor set.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
    };
    auto set_info = structure<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    set_info.bindingCount = 2;
    set_info.pBindings = bindings;
    if (!vk::create(vkCreateDescriptorSetLayout, "vkCreateDescriptorSetLayout", device, set_info, read_back_set_layout,
                error))
        return false;
    // A named copy, because the create infos below need an address and get() returns the handle by
    // value. It is used for both the pipeline layout and the set allocation.
    const VkDescriptorSetLayout set_layout = read_back_set_layout.get();
    if (!make_layout(device, VK_SHADER_STAGE_COMPUTE_BIT, sizeof(ReadBackPush), &set_layout, read_back_layout, error))
        return false;
    auto stage = structure<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    stage.module = read_back_module.get();
    stage.pName = "main";
    auto compute_info = structure<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    compute_info.stage = stage;
    compute_info.layout = read_back_layout.get();
    VkPipeline compute = VK_NULL_HANDLE;
    VkResult result = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &compute_info, nullptr, &compute);
    if (result != VK_SUCCESS) {
        error = failed("vkCreateComputePipelines", result);
        return false;
    }
    read_back = Pipeline(device, compute);

    // Room for exactly the one set allocated below: one image and one dynamic buffer. Another
    // binding or a second set needs these sizes, and maxSets, raised with it.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1}};
    auto pool_info = structure<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 2;
    pool_info.pPoolSizes = sizes;
    if (!vk::create(vkCreateDescriptorPool, "vkCreateDescriptorPool", device, pool_info, descriptor_pool, error))
        return false;
    auto allocate_info = structure<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocate_info.descriptorPool = descriptor_pool.get();
    allocate_info.descriptorSetCount = 1;
    allocate_info.pSetLayouts = &set_layout;
    // The set comes back with nothing bound. The image and buffer must be written into it before a
    // dispatch uses it, and not rewritten while submitted work still reads it.
    result = vkAllocateDescriptorSets(device, &allocate_info, &read_back_set);
    if (result != VK_SUCCESS) {
        error = failed("vkAllocateDescriptorSets", result);
        return false;
    }
    return true;
}

// Needs a successful create() first, since it links the shared vertex module, layout and render
// pass. Both pipelines use the same fragment module and differ only in blending. If the second one
// fails, `replace` already holds its new pipeline.
bool Pipelines::make_fullscreen(VkDevice device, std::span<const std::uint32_t> spirv, Pipeline& replace,
                                Pipeline& alpha, std::string& error) const {
    // The driver takes SPIR-V on trust; refuse what plainly is not.
    constexpr std::uint32_t spirv_magic = 0x07230203;
    // Five words is the length of a SPIR-V header. The size is tested first because front() on an
    // empty span is undefined. A module in the other byte order is refused too.
    if (spirv.size() < 5 || spirv.front() != spirv_magic) {
        error = "the fullscreen shader is not SPIR-V (it must start with the magic number 0x07230203)";
        return false;
    }
    ShaderModule fragment;
    if (!make_module(device, spirv, fragment, error)) return false;
    // Colour blends by alpha; alpha adds up as "over" does.
    VkPipelineColorBlendAttachmentState over = no_blend();
    over.blendEnable = VK_TRUE;
    // Expects colour not yet multiplied by alpha: 0.8 at alpha 0.25 over 0.4 gives 0.8 × 0.25 +
    // 0.4 × 0.75 = 0.5.
    over.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    over.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    over.colorBlendOp = VK_BLEND_OP_ADD;
    // Source alpha counts in full: 0.25 over 0.5 gives 0.25 + 0.5 × 0.75 = 0.625. Using the
    // colour's factor would weigh it twice and give 0.4375, making the surface more transparent.
    over.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    over.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    over.alphaBlendOp = VK_BLEND_OP_ADD;
    return make_graphics(device, render_pass.get(),
                         {fullscreen_vertex.get(), fragment.get(), fullscreen_layout.get(),
                          VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, no_blend(), nullptr},
                         replace, error) &&
           make_graphics(device, render_pass.get(),
                         {fullscreen_vertex.get(), fragment.get(), fullscreen_layout.get(),
                          VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, over, nullptr},
                         alpha, error);
}

}  // namespace kiv::vk
