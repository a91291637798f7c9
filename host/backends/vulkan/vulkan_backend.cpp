// SPDX-License-Identifier: MIT
// The Vulkan backend: every draw recorded into one command stream, and read-backs copied into
// a mapped host buffer (on the second path, written there by a compute shader, in bands).
#include "kiv/vulkan_backend.h"

#include <algorithm>
#include <cstring>

#include "backends/gradient_blend.h"
#include "kiv/log_mgr.h"
#include "kiv/texture.h"
#include "backends/surface_geometry.h"
#include "backends/vulkan/vulkan_context.h"
#include "backends/vulkan/vulkan_pipelines.h"
#include "backends/vulkan/vulkan_surface.h"

namespace kiv {

namespace {

const char* const log_source = "vulkan";

class VulkanRenderTarget final : public GpuRenderTarget {
public:
    // The base is initialised first, so it reads the surface's width and height before the move
    // leaves the argument empty-handed. Holding a share of the context keeps the device alive for
    // as long as this target exists.
    VulkanRenderTarget(std::shared_ptr<vk::Context> owner, vk::Surface surface)
        : GpuRenderTarget(surface.width, surface.height),
          context(std::move(owner)),
          target_surface(std::move(surface)) {}
    // Commands recorded so far may still draw into it or read it.
    ~VulkanRenderTarget() override { context->commands().drain(); }
    const vk::Surface& surface() const { return target_surface; }

private:
    // Declared first, so the device outlives the surface even when the
    // target is given back after its backend.
    std::shared_ptr<vk::Context> context;
    // Destroyed after the destructor body has drained the command stream and before the context
    // lets go of the device.
    vk::Surface target_surface;
};

// Vulkan takes the clear colour as floats here, so each 8-bit channel is divided by 255: 0 gives
// 0.0, 51 gives 0.2 and 255 gives exactly 1.0.
VkClearValue clear_value(vec4u8 colour) {
    VkClearValue value{};
    value.color.float32[0] = static_cast<float>(colour.x) / 255.0F;
    value.color.float32[1] = static_cast<float>(colour.y) / 255.0F;
    value.color.float32[2] = static_cast<float>(colour.z) / 255.0F;
    value.color.float32[3] = static_cast<float>(colour.w) / 255.0F;
    return value;
}

// Turns half-open bounds into an offset and an extent: {10, 20, 30, 25} becomes offset (10, 20)
// and extent 20 × 5. The area must not be empty, because a negative difference would wrap to a
// huge unsigned extent.
VkRect2D rect_of(const geometry::Span2d& area) {
    return {{area.x0, area.y0},
            {static_cast<std::uint32_t>(area.x1 - area.x0), static_cast<std::uint32_t>(area.y1 - area.y0)}};
}

// Makes what `source_stage` wrote into the buffer visible to reads by the CPU. Waiting on a fence
// shows that the commands have finished, but does not by itself make their writes available to the
// host. The queue families are ignored because ownership does not change.
void buffer_barrier(VkCommandBuffer commands, VkBuffer buffer, VkPipelineStageFlags source_stage,
                    VkAccessFlags source_access) {
    const VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
                                        nullptr,
                                        source_access,
                                        VK_ACCESS_HOST_READ_BIT,
                                        VK_QUEUE_FAMILY_IGNORED,
                                        VK_QUEUE_FAMILY_IGNORED,
                                        buffer,
                                        0,
                                        VK_WHOLE_SIZE};
    vkCmdPipelineBarrier(commands, source_stage, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &barrier, 0, nullptr);
}

}  // namespace

// What the backend's methods share. Draws go through begin_drawing into the current draw surface
// and stay recorded until something submits the batch: a read-back, finish, or an index buffer
// that has run full.
struct VulkanBackend::State {
    // Declared first, so it is the last to go: everything below lives on
    // its device.
    std::shared_ptr<vk::Context> context;
    // The longest side the device can handle, worked out once in create and checked again for each
    // render target.
    unsigned max_dimension = 0;
    // Its render pass is used to make the framebuffer and every render target, so the same
    // pipelines can draw into either.
    vk::Pipelines pipelines;
    vk::Surface framebuffer;
    // Null means the framebuffer. The pointer does not own the target, which must stay alive while
    // it is selected because draw_surface dereferences it.
    const VulkanRenderTarget* draw_target = nullptr;
    // Kept between read-backs and replaced when a larger one is needed, so repeated reads of one
    // size allocate once.
    vk::HostBuffer read_back_buffer;
    // The points invert_pixels draws, appended within a batch of commands.
    vk::HostBuffer index_buffer;
    // Bytes at the start of index_buffer that draws of batch `index_batch` may still read; the
    // next upload goes after them.
    VkDeviceSize index_bytes_used = 0;
    std::uint64_t index_batch = 0;
    // One shader built twice, differing in how its output meets the pixels already there; the draw
    // call picks one by its Blend argument.
    struct FullscreenPipelines {
        vk::Pipeline replace;
        vk::Pipeline alpha;
    };
    // A ShaderHandle is a position in this list plus one. Entries are appended and not removed, so
    // handles given out earlier keep their meaning.
    std::vector<FullscreenPipelines> shaders;
    // Scratch space for invert_pixels, kept here so that its storage is reused from call to call.
    std::vector<std::uint32_t> distinct_indices;
    Counters counters;

    // Recorded commands may still refer to the pipelines, surfaces and buffers below, so they are
    // drained before any member is destroyed. The context is null when create fails to make one
    // and drops the half-built state.
    ~State() {
        if (context) context->commands().drain();
    }

    vk::CommandStream& commands() { return context->commands(); }
    const vk::Surface& draw_surface() const {
        return draw_target != nullptr ? draw_target->surface() : framebuffer;
    }

    // The command buffer inside a render pass on the draw surface, with the
    // whole surface as viewport; null once the device is lost.
    VkCommandBuffer begin_drawing() {
        const vk::Surface& surface = draw_surface();
        const VkCommandBuffer buffer = commands().inside_render_pass(pipelines.render_pass.get(),
                                                                     surface.framebuffer.get(), surface.extent());
        if (buffer == VK_NULL_HANDLE) return buffer;
        // Set for each draw, since the draw surface and its size can change between draws. The
        // scissor is left to the callers that bind a pipeline; a clear is bounded by its own
        // rectangle instead.
        const VkViewport viewport{0.0F, 0.0F, static_cast<float>(surface.width), static_cast<float>(surface.height),
                                  0.0F, 1.0F};
        vkCmdSetViewport(buffer, 0, 1, &viewport);
        return buffer;
    }

    // Clears part of the colour attachment inside the render pass, which needs no pipeline and
    // replaces all four channels without blending. The area must be non-empty and inside the
    // surface, as Vulkan requires of a clear rectangle.
    void fill(const geometry::Span2d& area, vec4u8 colour) {
        const VkCommandBuffer buffer = begin_drawing();
        if (buffer == VK_NULL_HANDLE) return;
        const VkClearAttachment attachment{VK_IMAGE_ASPECT_COLOR_BIT, 0, clear_value(colour)};
        const VkClearRect rect{rect_of(area), 0, 1};
        vkCmdClearAttachments(buffer, 1, &attachment, 1, &rect);
    }

    // Copies `indices` where the GPU can draw them from; false (logged)
    // when no buffer can be had. A batch appends to the buffer; only a new
    // batch may write over what the previous one drew.
    bool upload_indices(std::span<const std::uint32_t> indices, VkDeviceSize& offset) {
        // The batch number has moved on since the last upload, so the bytes counted then belong to
        // earlier commands and writing starts again at the front.
        if (commands().batch() != index_batch) {
            index_batch = commands().batch();
            index_bytes_used = 0;
        }
        const VkDeviceSize bytes = indices.size_bytes();
        // For example, with 65536 bytes in the buffer and 60000 used, another 8000 do not fit. The
        // batch is submitted and waited for, and the new points then go to offset 0 of the same
        // buffer.
        if (index_bytes_used + bytes > index_buffer.size) {
            // Draws already recorded read from this buffer, so they must finish before it is
            // overwritten or replaced. With nothing used in this batch there is nothing to wait
            // for.
            if (index_bytes_used > 0 && !commands().submit_and_wait()) return false;
            // The number is read again after the submission. With the old one kept, the next
            // upload would see a change, start from 0 and overwrite points that are recorded but
            // not yet drawn.
            index_batch = commands().batch();
            index_bytes_used = 0;
            if (bytes > index_buffer.size) {
                std::string error;
                // Grows to at least double, with a floor of 64 KiB, so that slowly growing
                // inversions do not reallocate each time. From 65536 bytes, a request for 80000
                // gives 131072, and one for 160000 gives 160000.
                const VkDeviceSize size = std::max<VkDeviceSize>({bytes, 2 * index_buffer.size, 64 * 1024});
                if (!vk::make_host_buffer(*context, size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, index_buffer, error)) {
                    LogMgr::get().write(LogLevel::error, log_source, "cannot invert pixels: " + error);
                    return false;
                }
            }
        }
        offset = index_bytes_used;
        std::memcpy(static_cast<char*>(index_buffer.mapped) + offset, indices.data(), bytes);
        // Without coherent memory the GPU may miss what the CPU wrote until it is flushed.
        // Flushing the whole mapping avoids having to round the range to the device's atom size.
        if (!index_buffer.coherent) {
            const VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, index_buffer.memory.get(),
                                            0, VK_WHOLE_SIZE};
            vkFlushMappedMemoryRanges(context->device(), 1, &range);
        }
        index_bytes_used += bytes;
        return true;
    }

    // How many rows of `source` one storage buffer binding can hold: all of
    // them, or a multiple of 64 so every band starts at an offset any
    // device accepts (the alignment is at most 256 bytes). Every device
    // binds at least 2^27 bytes, 2048 rows of the widest surface; 0 only
    // for a driver that reports less.
    std::uint32_t rows_per_band(const vk::Surface& source) const {
        // With a limit of 2^27 bytes and a width of 10000, a row takes 40000 bytes and 3355 rows
        // fit. A surface of 3000 rows is read in one band; one of 10000 rows gets bands of 3328,
        // the multiple of 64 below 3355. Since 64 rows take 256 × width bytes, the offsets are
        // aligned at any width.
        const VkDeviceSize row_bytes = VkDeviceSize{source.width} * 4;
        const VkDeviceSize rows = context->limits().maxStorageBufferRange / row_bytes;
        if (rows >= source.height) return source.height;
        return static_cast<std::uint32_t>(rows - rows % 64);
    }

    // One buffer serves both read-back paths, hence the two usages. A buffer that is already large
    // enough is kept as it is, even when much larger than asked for.
    bool ensure_read_back_buffer(VkDeviceSize bytes) {
        if (read_back_buffer.size >= bytes) return true;
        std::string error;
        // Cached memory reads fast from the CPU; coherence is optional, the
        // read invalidates when it is missing.
        if (vk::make_host_buffer(*context, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                 VK_MEMORY_PROPERTY_HOST_CACHED_BIT, read_back_buffer, error))
            return true;
        LogMgr::get().write(LogLevel::error, log_source, "cannot read back: " + error);
        return false;
    }

    // Moves the image from the layout it is drawn in to the one a copy reads from, and back again,
    // so later draws find it as they expect. The first barrier also makes the copy wait for
    // earlier drawing.
    void record_copy(VkCommandBuffer buffer, const vk::Surface& source) {
        vk::image_barrier(buffer, source.image.get(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT);
        // The row length and image height stay 0, which means tightly packed: rows follow each
        // other at width × 4 bytes, as the single memcpy in read_back relies on.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {source.width, source.height, 1};
        vkCmdCopyImageToBuffer(buffer, source.image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               read_back_buffer.buffer.get(), 1, &region);
        // The source access is 0 because the copy only read the image, leaving no writes to make
        // available; the barrier orders the layout change after the copy.
        vk::image_barrier(buffer, source.image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
        buffer_barrier(buffer, read_back_buffer.buffer.get(), VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_ACCESS_TRANSFER_WRITE_BIT);
    }

    // Has the compute shader write the image into the buffer, one dispatch for each band.
    // `band_rows` must not be 0, or the loop would not advance; read_back refuses that case
    // beforehand.
    void record_compute(VkCommandBuffer buffer, const vk::Surface& source, std::uint32_t band_rows) {
        const VkDeviceSize band_bytes = VkDeviceSize{band_rows} * source.width * 4;
        const VkDescriptorImageInfo image{VK_NULL_HANDLE, source.view.get(), VK_IMAGE_LAYOUT_GENERAL};
        // The range covers one band from the start of the buffer. The dynamic offset given at each
        // bind slides this window along, so one descriptor set serves all bands.
        const VkDescriptorBufferInfo pixels{read_back_buffer.buffer.get(), 0, band_bytes};
        VkWriteDescriptorSet writes[2];
        for (std::uint32_t binding = 0; binding < 2; ++binding) {
            writes[binding] = vk::structure<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            writes[binding].dstSet = pipelines.read_back_set;
            writes[binding].dstBinding = binding;
            writes[binding].descriptorCount = 1;
        }
        writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[0].pImageInfo = &image;
        writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
        writes[1].pBufferInfo = &pixels;
        // The set is bound only here, and each read-back is submitted and
        // waited for before the next one writes it.
        vkUpdateDescriptorSets(context->device(), 2, writes, 0, nullptr);

        // The layout must be the one named in the image descriptor above, and the barrier makes
        // finished drawing visible to the shader.
        vk::image_barrier(buffer, source.image.get(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
        vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines.read_back.get());
        // 10000 rows in bands of 3328 start at rows 0, 3328, 6656 and 9984, the last with 16 rows.
        // The bands occupy separate parts of the buffer, so no barrier is needed between
        // dispatches.
        for (std::uint32_t first_row = 0; first_row < source.height; first_row += band_rows) {
            // Multiplied in 64 bits, then narrowed because Vulkan takes dynamic offsets as 32-bit
            // values. Even 16384 × 16384 pixels come to 2^30 bytes, which fits.
            const auto offset = static_cast<std::uint32_t>(VkDeviceSize{first_row} * source.width * 4);
            vkCmdBindDescriptorSets(buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines.read_back_layout.get(), 0, 1,
                                    &pipelines.read_back_set, 1, &offset);
            const vk::ReadBackPush band{source.width, std::min(band_rows, source.height - first_row), first_row};
            vkCmdPushConstants(buffer, pipelines.read_back_layout.get(), VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof band,
                               &band);
            // Group counts are rounded up so that the edge is not lost: 100 pixels need 13 groups
            // of 8, not 12.
            vkCmdDispatch(buffer, (band.width + 7) / 8, (band.rows + 7) / 8, 1);
        }
        vk::image_barrier(buffer, source.image.get(), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
        buffer_barrier(buffer, read_back_buffer.buffer.get(), VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                       VK_ACCESS_SHADER_WRITE_BIT);
    }

    // Records the read-back of `source` after everything drawn so far,
    // submits the batch, waits on its fence and copies the rows, top to
    // bottom as Vulkan stores them, into `destination`.
    bool read_back(const vk::Surface& source, bool through_compute, Texture& destination) {
        if (commands().lost()) return false;
        const VkDeviceSize bytes = VkDeviceSize{source.width} * source.height * 4;
        const std::uint32_t band_rows = through_compute ? rows_per_band(source) : source.height;
        if (band_rows == 0) {
            LogMgr::get().write(LogLevel::error, log_source,
                                "cannot read back: the device binds too little storage buffer for 64 rows of " +
                                    std::to_string(source.width) + " pixels");
            return false;
        }
        // Rounded up: 10000 rows in bands of 3328 make 4 bands. At a width of 10000 the buffer
        // then needs 532480000 bytes although the pixels fill 400000000, as the last band is bound
        // at full length. A copy is a single band and needs no extra.
        const VkDeviceSize bands = (source.height + band_rows - 1) / band_rows;
        // The last band's binding reaches as far as a whole band.
        const VkDeviceSize needed = std::max(bytes, bands * band_rows * source.width * 4);
        if (!ensure_read_back_buffer(needed)) return false;
        // Vulkan allows neither image copies nor dispatches inside a render pass. The buffer is
        // secured first, so a failed allocation leaves nothing recorded.
        const VkCommandBuffer buffer = commands().outside_render_pass();
        if (buffer == VK_NULL_HANDLE) return false;
        if (through_compute)
            record_compute(buffer, source, band_rows);
        else
            record_copy(buffer, source);
        if (!commands().submit_and_wait()) return false;
        // Without coherent memory the CPU could still read stale cached bytes, even after the
        // fence and the host barrier.
        if (!read_back_buffer.coherent) {
            const VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr,
                                            read_back_buffer.memory.get(), 0, VK_WHOLE_SIZE};
            vkInvalidateMappedMemoryRanges(context->device(), 1, &range);
        }
        // Copies the pixels without the padding of the last band. The destination is first touched
        // here, so a failed read-back leaves it as it was.
        std::memcpy(destination.resize_pixmap(source.width, source.height), read_back_buffer.mapped, bytes);
        ++(through_compute ? counters.compute_read_backs : counters.copy_read_backs);
        return true;
    }
};

VulkanBackend::VulkanBackend(unsigned width, unsigned height, std::unique_ptr<State> made)
    : framebuffer_width(width), framebuffer_height(height), state(std::move(made)) {}

// Defined here because destroying the unique_ptr needs the complete State, which this source file
// defines.
VulkanBackend::~VulkanBackend() = default;

// Each step needs the one before: the context gives the device, the device the pipelines, and
// their render pass the framebuffer. On failure the result is null with the reason in `error`, and
// the local state releases what was already made.
std::unique_ptr<VulkanBackend> VulkanBackend::create(unsigned width, unsigned height, const VulkanOptions& options,
                                                     std::string& error) {
    if (!geometry::valid_surface_size(width, height)) {
        error = "a framebuffer of " + std::to_string(width) + "x" + std::to_string(height) + " is outside 1.." +
                std::to_string(max_texture_dimension) + " on a side";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->context = vk::Context::create(options, error);
    if (!state->context) return nullptr;
    const VkPhysicalDeviceLimits& limits = state->context->limits();
    // A surface is image, framebuffer and viewport at once, so the smallest of these limits
    // decides.
    state->max_dimension = std::min({limits.maxImageDimension2D, limits.maxFramebufferWidth,
                                     limits.maxFramebufferHeight, limits.maxViewportDimensions[0],
                                     limits.maxViewportDimensions[1]});
    if (width > state->max_dimension || height > state->max_dimension) {
        error = "the Vulkan device allows at most " + std::to_string(state->max_dimension) + " pixels a side";
        return nullptr;
    }
    if (!state->pipelines.create(state->context->device(), error)) return nullptr;
    if (!vk::make_surface(*state->context, state->pipelines.render_pass.get(), width, height, state->framebuffer,
                          error))
        return nullptr;
    // A device that cannot run its first commands is better refused here.
    if (!state->commands().submit_and_wait()) {
        error = "the Vulkan device fails its first commands (see the log)";
        return nullptr;
    }
    return std::unique_ptr<VulkanBackend>(new VulkanBackend(width, height, std::move(state)));
}

DeviceInfo VulkanBackend::device_info() const { return state->context->device_info(); }

const std::string& VulkanBackend::device_description() const { return state->context->description(); }

bool VulkanBackend::device_lost() const { return state->context->commands().lost(); }

// Empty as long as the device works.
std::string VulkanBackend::device_failure() const {
    const vk::CommandStream& commands = state->context->commands();
    return commands.lost() ? commands.loss_reason() : std::string();
}

bool VulkanBackend::validation_enabled() const { return state->context->validation_enabled(); }

// Returns a copy; the number of submissions is kept by the command stream and filled in here.
VulkanBackend::Counters VulkanBackend::counters() const {
    Counters counters = state->counters;
    counters.submissions = state->context->commands().submissions();
    return counters;
}

void VulkanBackend::simulate_device_loss() { state->commands().simulate_device_loss(); }

// Takes effect with the next draw, which looks the surface up anew; null goes back to the
// framebuffer. The cast is unchecked, so the target must be one made by a Vulkan backend.
void VulkanBackend::set_draw_target(GpuRenderTarget* target) {
    state->draw_target = static_cast<const VulkanRenderTarget*>(target);
}

const GpuRenderTarget* VulkanBackend::draw_target() const { return state->draw_target; }

void VulkanBackend::clear(vec4u8 colour) {
    const vk::Surface& surface = state->draw_surface();
    state->fill({0, 0, static_cast<int>(surface.width), static_cast<int>(surface.height)}, colour);
}

// Clipping comes first because a clear may not reach outside the render area: x = -5 with width 20
// fills columns 0 to 14. A rectangle wholly outside records nothing.
void VulkanBackend::fill_rect(int x, int y, int width, int height, vec4u8 colour) {
    const vk::Surface& surface = state->draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (!area.empty()) state->fill(area, colour);
}

void VulkanBackend::fill_gradient(int x, int y, int width, int height, vec4u8 from, vec4u8 to,
                                  GradientDirection direction) {
    if (gradient::is_flat(width, height, direction)) {
        fill_rect(x, y, width, height, from);
        return;
    }
    const vk::Surface& surface = state->draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (area.empty()) return;
    const VkCommandBuffer buffer = state->begin_drawing();
    if (buffer == VK_NULL_HANDLE) return;
    // Given the whole rectangle along with the clipped area, since the area alone would not tell
    // how far into the gradient its first pixel lies.
    const gradient::GpuBlend blend = gradient::gpu_blend(x, y, width, height, from, to, direction, area);
    const vk::Pipelines& pipelines = state->pipelines;
    vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines.gradient.get());
    vkCmdPushConstants(buffer, pipelines.gradient_layout.get(), VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof blend, &blend);
    // The scissor is what confines the three-vertex draw below to the clipped rectangle.
    const VkRect2D scissor = rect_of(area);
    vkCmdSetScissor(buffer, 0, 1, &scissor);
    vkCmdDraw(buffer, 3, 1, 0, 0);
}

void VulkanBackend::set_pixel(int x, int y, vec4u8 colour) { fill_rect(x, y, 1, 1, colour); }

void VulkanBackend::finish() { state->commands().submit_and_wait(); }

// Refuses a bad size or a lost device with a plain null; a failure while making the surface is
// also logged. The target shares the context and may therefore outlive the backend.
std::unique_ptr<GpuRenderTarget> VulkanBackend::create_render_target(unsigned width, unsigned height) {
    if (!geometry::valid_surface_size(width, height) || width > state->max_dimension ||
        height > state->max_dimension || state->commands().lost())
        return nullptr;
    vk::Surface surface;
    std::string error;
    if (!vk::make_surface(*state->context, state->pipelines.render_pass.get(), width, height, surface, error)) {
        LogMgr::get().write(LogLevel::error, log_source, error);
        return nullptr;
    }
    return std::make_unique<VulkanRenderTarget>(state->context, std::move(surface));
}

// Reads the framebuffer even while a render target is selected for drawing, and takes the copy
// path.
bool VulkanBackend::read_framebuffer(Texture& destination) {
    return state->read_back(state->framebuffer, false, destination);
}

// The target need not be the current draw target, but must come from a Vulkan backend, as the cast
// is unchecked. Only render_target_v2 goes through the compute shader.
bool VulkanBackend::read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath path) {
    const auto& source = static_cast<VulkanRenderTarget&>(target);
    return state->read_back(source.surface(), path == ReadBackPath::render_target_v2, destination);
}

VulkanBackend::ShaderHandle VulkanBackend::compile_fullscreen_shader(std::span<const std::uint32_t> spirv,
                                                                    std::string& error) {
    State::FullscreenPipelines pipelines;
    if (!state->pipelines.make_fullscreen(state->context->device(), spirv, pipelines.replace, pipelines.alpha,
                                           error))
        return 0;
    state->shaders.push_back(std::move(pipelines));
    // The size after appending, so the first shader gets 1 and 0 is left to mean failure.
    return static_cast<ShaderHandle>(state->shaders.size());
}

// Does nothing for handle 0, a handle beyond the list, or no layers. Each layer is one instance of
// the same three vertices, and with alpha blending the layers build up in instance order.
void VulkanBackend::draw_fullscreen_shader(ShaderHandle handle, std::span<const std::array<float, 4>> params,
                                           unsigned layers, Blend blend) {
    if (handle == 0 || handle > state->shaders.size() || layers == 0) return;
    const VkCommandBuffer buffer = state->begin_drawing();
    if (buffer == VK_NULL_HANDLE) return;
    const State::FullscreenPipelines& shader = state->shaders[handle - 1];
    const vk::Surface& surface = state->draw_surface();
    // Starts zeroed, so parameters the caller leaves out reach the shader as 0; those past
    // max_shader_params are ignored.
    vk::FullscreenPush push{};
    for (std::size_t index = 0; index < std::min(params.size(), max_shader_params); ++index)
        std::copy(params[index].begin(), params[index].end(), push.params[index]);
    push.size[0] = static_cast<float>(surface.width);
    push.size[1] = static_cast<float>(surface.height);
    vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                      (blend == Blend::alpha ? shader.alpha : shader.replace).get());
    vkCmdPushConstants(buffer, state->pipelines.fullscreen_layout.get(), VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                       &push);
    const VkRect2D scissor{{0, 0}, surface.extent()};
    vkCmdSetScissor(buffer, 0, 1, &scissor);
    vkCmdDraw(buffer, 3, layers, 0, 0);
}

// Indices 5, 5, 900 and 2 on a 10 × 10 surface come down to 2 and 5, and each is drawn as one
// point.
void VulkanBackend::invert_pixels(std::span<const std::uint32_t> flat_indices) {
    const vk::Surface& surface = state->draw_surface();
    const std::uint64_t pixel_count = std::uint64_t{surface.width} * surface.height;
    std::vector<std::uint32_t>& indices = state->distinct_indices;
    geometry::distinct_pixels(flat_indices, pixel_count, indices);
    VkDeviceSize offset = 0;
    // The upload must come before begin_drawing: it may submit the batch to make room, which would
    // leave a command buffer fetched earlier out of use.
    if (indices.empty() || state->commands().lost() || !state->upload_indices(indices, offset)) return;

    const VkCommandBuffer buffer = state->begin_drawing();
    if (buffer == VK_NULL_HANDLE) return;
    const vk::Pipelines& pipelines = state->pipelines;
    vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines.invert.get());
    // The width is what splits a flat index into a position: at width 100, index 205 is column 5
    // of row 2.
    const vk::InvertPush push{{surface.width, surface.height}};
    vkCmdPushConstants(buffer, pipelines.invert_layout.get(), VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkBuffer vertices = state->index_buffer.buffer.get();
    // Bound at the offset of this upload, so earlier inversions in the batch keep their own points
    // in the same buffer.
    vkCmdBindVertexBuffers(buffer, 0, 1, &vertices, &offset);
    const VkRect2D scissor{{0, 0}, surface.extent()};
    vkCmdSetScissor(buffer, 0, 1, &scissor);
    vkCmdDraw(buffer, static_cast<std::uint32_t>(indices.size()), 1, 0, 0);
}

// Says that this backend is built in; it does not look for a device, so create can still fail.
bool vulkan_backend_available() { return true; }

bool vulkan_validation_available() { return vk::validation_available(); }

std::vector<VulkanDevice> list_vulkan_devices(std::string& error) { return vk::list_devices(error); }

// Null with the reason in `error` when the backend cannot be made; otherwise the renderer takes
// ownership of it.
std::unique_ptr<Renderer> make_vulkan_renderer(unsigned width, unsigned height, const VulkanOptions& options,
                                               std::string& error) {
    auto backend = VulkanBackend::create(width, height, options, error);
    if (!backend) return nullptr;
    return std::make_unique<Renderer>(std::move(backend));
}

std::unique_ptr<Renderer> make_vulkan_renderer(unsigned width, unsigned height, std::string& error) {
    return make_vulkan_renderer(width, height, vulkan_options_from_environment(), error);
}

}  // namespace kiv
