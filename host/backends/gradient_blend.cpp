// SPDX-License-Identifier: MIT
// The CPU's share of a GPU gradient: the first clipped pixel's step split into quotient and
// remainder, so the shader's 32-bit sums give the software backend's bytes.
#include "backends/gradient_blend.h"

namespace kiv::gradient {

GpuBlend gpu_blend(int x, int y, int width, int height, vec4u8 from, vec4u8 to, GradientDirection direction,
                   const geometry::Span2d& area) {
    const bool horizontal = direction == GradientDirection::horizontal;
    const long long divisor = (horizontal ? static_cast<long long>(width) : height) - 1;
    const long long first_step = horizontal ? static_cast<long long>(area.x0) - x : static_cast<long long>(area.y0) - y;
    const std::uint8_t from_channels[] = {from.x, from.y, from.z, from.w};
    const std::uint8_t to_channels[] = {to.x, to.y, to.z, to.w};
    GpuBlend blend{};
    blend.first_pixel[0] = area.x0;
    blend.first_pixel[1] = area.y0;
    blend.horizontal = horizontal ? 1 : 0;
    blend.divisor = static_cast<std::uint32_t>(divisor);
    for (int channel = 0; channel < 4; ++channel) {
        const int delta = int{to_channels[channel]} - int{from_channels[channel]};
        const int magnitude = delta < 0 ? -delta : delta;
        const long long product = static_cast<long long>(magnitude) * first_step;
        blend.from_colour[channel] = from_channels[channel];
        blend.direction[channel] = delta < 0 ? -1 : 1;
        blend.magnitude[channel] = static_cast<std::uint32_t>(magnitude);
        blend.base_quotient[channel] = static_cast<std::uint32_t>(product / divisor);
        blend.base_remainder[channel] = static_cast<std::uint32_t>(product % divisor);
    }
    return blend;
}

}  // namespace kiv::gradient
