// SPDX-License-Identifier: MIT
// The GPU stress scene on each GPU backend at 1280x720, as artifact-scan
// stress draws and reads it: frames per second, and the share of a frame
// that the read-back takes, for each read-back path.
//
//   gpu_draw/<api>/<surface>        the scene drawn and finished
//   gpu_read_back/<api>/<path>      one read-back of a finished frame
//   gpu_frame/<api>/<path>          both: one frame of a single-scanner run
//
// Every case times wall-clock time: the GPU (or Mesa's CPU rasteriser)
// works on threads of its own. A backend without a device is left out with
// the reason. Exits with 1 when a case failed (a read-back that failed or
// returned another size), else 0.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "kiv/opengl_backend.h"
#include "kiv/texture.h"
#include "kiv/vulkan_backend.h"
#include "ratio_report.h"
#include "scene/gpu_scene.h"

namespace {

using artifact_scan::GpuScene;
using kiv::ReadBackPath;

constexpr unsigned width = 1280;
constexpr unsigned height = 720;

struct Api {
    const char* name;
    std::unique_ptr<kiv::Renderer> (*make)(unsigned, unsigned, std::string&);
};
const Api apis[] = {{"opengl", kiv::make_opengl_renderer}, {"vulkan", kiv::make_vulkan_renderer}};

struct Path {
    const char* name;
    bool into_target;
    ReadBackPath path;
};
const Path paths[] = {
    {"framebuffer", false, ReadBackPath::framebuffer},
    {"render_target", true, ReadBackPath::render_target},
    {"render_target_v2", true, ReadBackPath::render_target_v2},
};

// One backend with its scene and a render target, made before any case runs.
struct Rig {
    std::unique_ptr<kiv::Renderer> renderer;
    std::unique_ptr<GpuScene> scene;
    kiv::GpuRenderTarget* target = nullptr;
    kiv::Texture texture;

    void draw(bool into_target) {
        renderer->backend().set_draw_target(into_target ? target : nullptr);
        scene->draw();
        renderer->backend().finish();
    }
    bool read(const Path& path) {
        const bool read = path.into_target ? renderer->read_render_target(*target, texture, path.path)
                                           : renderer->read_framebuffer(texture);
        return read && texture.get_width() == width && texture.get_height() == height;
    }
};

std::map<std::string, std::unique_ptr<Rig>>& rigs() {
    static std::map<std::string, std::unique_ptr<Rig>> made;
    return made;
}

void register_cases(const std::string& api, Rig& rig) {
    for (const bool into_target : {false, true}) {
        benchmark::RegisterBenchmark(("gpu_draw/" + api + (into_target ? "/render_target" : "/framebuffer")).c_str(),
                                     [&rig, into_target](benchmark::State& state) {
                                         for (auto _ : state) rig.draw(into_target);
                                         state.SetItemsProcessed(state.iterations());
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const Path& path : paths) {
        benchmark::RegisterBenchmark(("gpu_read_back/" + api + "/" + path.name).c_str(),
                                     [&rig, &path](benchmark::State& state) {
                                         rig.draw(path.into_target);
                                         for (auto _ : state)
                                             if (!rig.read(path)) state.SkipWithError("the read-back failed");
                                         state.SetBytesProcessed(state.iterations() * std::int64_t{width} * height * 4);
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("gpu_frame/" + api + "/" + path.name).c_str(),
                                     [&rig, &path](benchmark::State& state) {
                                         for (auto _ : state) {
                                             rig.draw(path.into_target);
                                             if (!rig.read(path)) state.SkipWithError("the read-back failed");
                                         }
                                         state.SetItemsProcessed(state.iterations());
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void print_summary(const kiv_bench::CollectingReporter& results) {
    std::printf("\nGPU scene at %ux%u, %u layers: frames per second and the read-back's share of a frame\n", width,
                height, GpuScene::default_layers);
    for (const auto& [api, rig] : rigs()) {
        std::printf("  %s: %s\n", api.c_str(), rig->scene->device_description().c_str());
        for (const Path& path : paths) {
            const auto frame = results.find("gpu_frame/" + api + "/" + path.name);
            const auto read = results.find("gpu_read_back/" + api + "/" + path.name);
            if (!frame || !read || frame->failed || read->failed || frame->seconds <= 0) continue;
            std::printf("    %-17s %6.1f frames/s, read-back %5.1f ms = %4.1f %% of a frame\n", path.name,
                        1.0 / frame->seconds, read->seconds * 1e3, 100.0 * read->seconds / frame->seconds);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Api& api : apis) {
        std::string error;
        auto rig = std::make_unique<Rig>();
        rig->renderer = api.make(width, height, error);
        if (rig->renderer) rig->scene = GpuScene::create(rig->renderer->backend(), error);
        if (rig->scene) rig->target = rig->renderer->create_render_target(width, height);
        if (rig->target == nullptr) {
            std::fprintf(stderr, "kiv_gpu_bench: %s left out: %s\n", api.name,
                         error.empty() ? "no render target" : error.c_str());
            continue;
        }
        register_cases(api.name, *rig);
        rigs()[api.name] = std::move(rig);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    kiv_bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary(reporter);
    const bool failed = reporter.any_failed();
    rigs().clear();
    return failed ? 1 : 0;
}
