// SPDX-License-Identifier: MIT
// What artifact-scan stress's own check of every read-back costs, beside a
// memcmp of one frame against another (a pass over two frames at memory
// speed) and the software renderer's scan_frame-sized copy. The frames are
// the stress scene at the sizes people run; the check runs once per
// read-back, so once or twice per scanned frame.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "check/fault_injection.h"
#include "check/frame_check.h"
#include "kiv/software_backend.h"
#include "kiv/texture.h"
#include "scene/stress_scene.h"

namespace {

struct Frames {
    artifact_scan::ExpectedFrame expected;
    std::vector<kiv::vec4u8> delivered;
};

// The clean stress scene with `faults` injected faults, as expected and as
// delivered; `wrong` delivered pixels besides, as a failing GPU gives.
Frames make_frames(unsigned width, unsigned height, std::uint32_t faults, std::uint32_t wrong) {
    auto renderer = kiv::make_software_renderer(width, height);
    artifact_scan::make_stress_scene(renderer->backend(), width, height)->draw();
    kiv::Texture texture;
    texture.update_pixmap_rgba_u8_from_framebuffer(renderer.get());
    artifact_scan::RgbaImage clean{width, height, {texture.pixels().begin(), texture.pixels().end()}};
    std::vector<std::uint32_t> indices;
    artifact_scan::FaultPlan(1, 1.0, faults, width * height).faults_of(1, indices);
    Frames frames{artifact_scan::ExpectedFrame(clean), {}};
    frames.expected.set_faults(indices);
    frames.delivered.assign(frames.expected.pixels().begin(), frames.expected.pixels().end());
    for (std::uint32_t index = 0; index < wrong; ++index) {
        kiv::vec4u8& pixel = frames.delivered[(index * 7919u + 13u) % frames.delivered.size()];
        pixel.x ^= 0x55;
    }
    return frames;
}

void set_bytes(benchmark::State& state, std::size_t frame_bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes * 2));
}

void memcmp_baseline(benchmark::State& state) {
    const Frames frames = make_frames(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)), 16, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(frames.delivered.data(), frames.expected.pixels().data(),
                                             frames.expected.pixels().size_bytes()));
    }
    set_bytes(state, frames.expected.pixels().size_bytes());
}

// args: width, height, wrong pixels, fast scan
void check_read_back(benchmark::State& state) {
    const Frames frames = make_frames(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)), 16,
                                      static_cast<std::uint32_t>(state.range(2)));
    const bool fast = state.range(3) != 0;
    artifact_scan::ReadBackCheck check;
    for (auto _ : state) {
        check = artifact_scan::check_read_back(frames.delivered, frames.expected, nullptr, fast);
        benchmark::DoNotOptimize(check);
    }
    if (check.gpu_error_pixels != static_cast<std::uint64_t>(state.range(2)))
        state.SkipWithError("the check counted other wrong pixels than were made");
    set_bytes(state, frames.expected.pixels().size_bytes());
}

// Moving the expected frame from one frame's faults to the next's.
void set_faults(benchmark::State& state) {
    Frames frames = make_frames(static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)), 16, 0);
    std::vector<std::uint32_t> first, second;
    artifact_scan::FaultPlan plan(1, 1.0, 16, static_cast<std::uint32_t>(frames.delivered.size()));
    plan.faults_of(1, first);
    plan.faults_of(2, second);
    bool flip = false;
    for (auto _ : state) {
        frames.expected.set_faults((flip = !flip) ? first : second);
        benchmark::ClobberMemory();
    }
}

void sizes(benchmark::internal::Benchmark* bench, std::vector<std::int64_t> extra) {
    // 3840x2160 is past the L3 cache: there the check reads from memory.
    for (const auto& [width, height] : {std::pair{320, 180}, {1280, 720}, {1920, 1080}, {3840, 2160}}) {
        std::vector<std::int64_t> arguments{width, height};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        bench->Args(arguments);
    }
}

}  // namespace

BENCHMARK(memcmp_baseline)->Apply([](auto* bench) { sizes(bench, {}); })->Unit(benchmark::kMicrosecond);
BENCHMARK(check_read_back)
    ->Apply([](auto* bench) {
        bench->ArgNames({"width", "height", "wrong", "fast"});
        sizes(bench, {0, 0});
        sizes(bench, {0, 1});
        sizes(bench, {1, 0});
    })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(set_faults)->Apply([](auto* bench) { sizes(bench, {}); })->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
