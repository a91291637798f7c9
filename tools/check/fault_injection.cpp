// SPDX-License-Identifier: MIT
// Seeded fault injection: which frames get faults and which pixels they
// change, from the seed and the frame number alone.

#include "check/fault_injection.h"

#include <algorithm>

namespace artifact_scan {

namespace {

// SplitMix64: small, fast, and fully defined by the seed on every platform
// (the standard distributions are not).
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound) for bound below 2^32.
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(((next() >> 32) * bound) >> 32); }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Draws `count` distinct indices below `pixel_count`, sorted.
void draw_distinct(SplitMix64& random, std::uint32_t count, std::uint32_t pixel_count,
                   std::vector<std::uint32_t>& indices) {
    indices.clear();
    while (indices.size() < count) {
        const std::size_t before = indices.size();
        for (std::size_t missing = count - before; missing > 0; --missing)
            indices.push_back(random.below(pixel_count));
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    }
}

}  // namespace

FaultPlan::FaultPlan(std::uint64_t seed, double rate, std::uint32_t pixels_per_frame, std::uint32_t pixel_count)
    : seed_(seed), rate_(rate), pixels_per_frame_(std::min(pixels_per_frame, pixel_count)), pixel_count_(pixel_count) {}

void FaultPlan::faults_of(std::uint64_t frame, std::vector<std::uint32_t>& indices) const {
    indices.clear();
    if (pixels_per_frame_ == 0 || rate_ <= 0.0) return;
    SplitMix64 random{SplitMix64{seed_ ^ SplitMix64{frame}.next()}.next()};
    if (random.unit() >= rate_) return;
    // Past half the frame, drawing the pixels that stay clean is quicker.
    if (pixels_per_frame_ <= pixel_count_ / 2) {
        draw_distinct(random, pixels_per_frame_, pixel_count_, indices);
        return;
    }
    std::vector<std::uint32_t> spared;
    draw_distinct(random, pixel_count_ - pixels_per_frame_, pixel_count_, spared);
    indices.reserve(pixels_per_frame_);
    auto next_spared = spared.begin();
    for (std::uint32_t index = 0; index < pixel_count_; ++index) {
        if (next_spared != spared.end() && *next_spared == index)
            ++next_spared;
        else
            indices.push_back(index);
    }
}

void inject_faults(kiv::RendererBackend& backend, const RgbaImage& clean, const std::vector<std::uint32_t>& indices) {
    for (const std::uint32_t index : indices)
        backend.set_pixel(static_cast<int>(index % clean.width), static_cast<int>(index / clean.width),
                          fault_colour(clean.pixels[index]));
}

}  // namespace artifact_scan
