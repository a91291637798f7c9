// SPDX-License-Identifier: MIT
// The software backend: surfaces are pixel vectors in host memory drawn by the CPU, the
// result every GPU backend matches to the byte, and read back in cache-friendly pieces.
#include "kiv/software_backend.h"

#include <algorithm>
#include <cstring>

#include "kiv/renderer.h"
#include "kiv/texture.h"
#include "backends/surface_geometry.h"

namespace kiv {

namespace {

class SoftwareRenderTarget final : public GpuRenderTarget {
public:
    SoftwareRenderTarget(unsigned width, unsigned height)
        : GpuRenderTarget(width, height), pixels(std::size_t{width} * height) {}
    std::vector<vec4u8> pixels;
};

std::uint8_t mix(std::uint8_t from, std::uint8_t to, long long step, long long steps) {
    if (steps <= 1) return from;
    return static_cast<std::uint8_t>(from + (static_cast<long long>(to) - from) * step / (steps - 1));
}

vec4u8 mix(vec4u8 from, vec4u8 to, long long step, long long steps) {
    return {mix(from.x, to.x, step, steps), mix(from.y, to.y, step, steps), mix(from.z, to.z, step, steps),
            mix(from.w, to.w, step, steps)};
}

// Pixels copied by one memcpy of a read-back: 64 KiB. glibc copies with
// `rep movsb` only up to a limit (on AMD the size of the L2 cache) and with a
// vector loop beyond it. On Zen the string copy writes whole cache lines
// without reading them first, while the loop's stores fetch every line, from
// another core's cache where the scanner's worker has just read the texture:
// a 1280x720 read-back took 0.3 to 0.4 ms in one piece and 0.1 ms in pieces.
constexpr std::size_t read_back_piece = 16384;

bool copy_into(const std::vector<vec4u8>& source, unsigned width, unsigned height, Texture& destination) {
    vec4u8* pixels = destination.resize_pixmap(width, height);
    for (std::size_t begin = 0; begin < source.size(); begin += read_back_piece) {
        const std::size_t count = std::min(read_back_piece, source.size() - begin);
        std::memcpy(pixels + begin, source.data() + begin, count * sizeof(vec4u8));
    }
    return true;
}

}  // namespace

SoftwareBackend::SoftwareBackend(unsigned width, unsigned height)
    : framebuffer_width(width), framebuffer_height(height), framebuffer_pixels(std::size_t{width} * height) {}

SoftwareBackend::Surface SoftwareBackend::draw_surface() {
    if (auto* target = static_cast<SoftwareRenderTarget*>(current_target))
        return {target->width(), target->height(), target->pixels.data()};
    return {framebuffer_width, framebuffer_height, framebuffer_pixels.data()};
}

DeviceInfo SoftwareBackend::device_info() const {
    DeviceInfo info;
    info.api = "software";
    info.name = "kiv_x32 software rasteriser";
    info.cpu_rasteriser = true;
    return info;
}

void SoftwareBackend::set_draw_target(GpuRenderTarget* target) { current_target = target; }

bool SoftwareBackend::resize(unsigned width, unsigned height) {
    if (!geometry::valid_surface_size(width, height)) return false;
    framebuffer_pixels.assign(std::size_t{width} * height, vec4u8{});
    framebuffer_width = width;
    framebuffer_height = height;
    return true;
}

bool SoftwareBackend::swap_framebuffer(unsigned width, unsigned height, std::vector<vec4u8>& pixels) {
    if (!geometry::valid_surface_size(width, height) || pixels.size() != std::size_t{width} * height) return false;
    framebuffer_pixels.swap(pixels);
    framebuffer_width = width;
    framebuffer_height = height;
    return true;
}

void SoftwareBackend::clear(vec4u8 colour) {
    const Surface surface = draw_surface();
    std::fill_n(surface.pixels, std::size_t{surface.width} * surface.height, colour);
}

void SoftwareBackend::fill_rect(int x, int y, int width, int height, vec4u8 colour) {
    const Surface surface = draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (area.empty()) return;
    for (int row = area.y0; row < area.y1; ++row)
        std::fill(surface.pixels + std::size_t(row) * surface.width + area.x0,
                  surface.pixels + std::size_t(row) * surface.width + area.x1, colour);
}

void SoftwareBackend::fill_gradient(int x, int y, int width, int height, vec4u8 from, vec4u8 to,
                                    GradientDirection direction) {
    const Surface surface = draw_surface();
    const geometry::Span2d area = geometry::clip(x, y, width, height, surface.width, surface.height);
    if (area.empty()) return;
    auto row_start = [&](int row) { return surface.pixels + std::size_t(row) * surface.width; };
    if (direction == GradientDirection::horizontal) {
        // Every row is the same: work out the first and copy it down.
        vec4u8* first = row_start(area.y0);
        for (int column = area.x0; column < area.x1; ++column) first[column] = mix(from, to, column - x, width);
        for (int row = area.y0 + 1; row < area.y1; ++row)
            std::copy(first + area.x0, first + area.x1, row_start(row) + area.x0);
    } else {
        for (int row = area.y0; row < area.y1; ++row)
            std::fill(row_start(row) + area.x0, row_start(row) + area.x1, mix(from, to, row - y, height));
    }
}

void SoftwareBackend::set_pixel(int x, int y, vec4u8 colour) { fill_rect(x, y, 1, 1, colour); }

std::unique_ptr<GpuRenderTarget> SoftwareBackend::create_render_target(unsigned width, unsigned height) {
    if (!geometry::valid_surface_size(width, height)) return nullptr;
    return std::make_unique<SoftwareRenderTarget>(width, height);
}

bool SoftwareBackend::read_framebuffer(Texture& destination) {
    if (lend_framebuffer) {
        destination.lend_pixmap(framebuffer_width, framebuffer_height, framebuffer_pixels.data());
        return true;
    }
    return copy_into(framebuffer_pixels, framebuffer_width, framebuffer_height, destination);
}

bool SoftwareBackend::read_render_target(GpuRenderTarget& target, Texture& destination, ReadBackPath /*path*/) {
    // Both render-target paths read the same memory here; the renderer still
    // counts which one was asked for.
    const auto& source = static_cast<SoftwareRenderTarget&>(target);
    return copy_into(source.pixels, source.width(), source.height(), destination);
}

std::unique_ptr<Renderer> make_software_renderer(unsigned width, unsigned height) {
    if (!geometry::valid_surface_size(width, height)) return nullptr;
    return std::make_unique<Renderer>(std::make_unique<SoftwareBackend>(width, height));
}

}  // namespace kiv
