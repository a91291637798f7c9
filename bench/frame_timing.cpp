// SPDX-License-Identifier: MIT
// The parts of a stress frame timed by a plain program, built natively and for Windows, so
// that ./scripts/bench sets artifact-scan.exe's parts under Wine beside the native tool's
// from the same run, on the same device (for Vulkan: Mesa's lavapipe both times).
//
//   kiv_frame_timing [--quick] [--only PREFIX] --out FILE
//                                             times every case (or those whose names start with
//                                             PREFIX), prints it and writes it to FILE
//   kiv_frame_timing --compare NATIVE WINDOWS prints the Windows figures beside the native ones
//
// At 1920x1080 and 320x180, each renderer made as artifact-scan stress makes
// it (the tool's own scene, KIV_VULKAN_DEVICE choosing the Vulkan device):
//
//   <renderer>/draw/<size>                    the scene drawn and finished
//   <renderer>/read_back/<path>/<size>        one read-back of a finished frame into a texture
//   <renderer>/scan_frame/<size>              the plug-in's scan_frame: capture and count
//   vulkan/submit/<size>                      one pixel drawn and finished: a batch's round trip
//   check/<size>, memcpy/<size>               the tool's check of a read-back; a frame's copy
//   vulkan_call/...                           single Vulkan calls (vulkan_call_timing.h)
//
// A renderer that cannot be made is left out with the reason; --compare
// names every case that ran on one side only and then exits with 1, as it
// does when a case failed.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "check/frame_check.h"
#include "kiv/artifact_scanner_interface.h"
#include "kiv/module_loader.h"
#include "kiv/plugin_module.h"
#include "kiv/renderer.h"
#include "kiv/texture.h"
#include "kiv/vulkan_backend.h"
#include "scene/renderer_choice.h"
#include "timing_table.h"
#include "vulkan_call_timing.h"

namespace {

using kiv::ReadBackPath;
using kiv_bench::FrameSize;
using kiv_bench::TimedCase;

const FrameSize sizes[] = {{1920, 1080}, {320, 180}};

struct Path {
    const char* name;
    bool into_target;
    ReadBackPath path;
};
constexpr Path framebuffer_path{"framebuffer", false, ReadBackPath::framebuffer};
const Path software_paths[] = {framebuffer_path};
const Path vulkan_paths[] = {
    framebuffer_path,
    {"render_target", true, ReadBackPath::render_target},
    {"render_target_v2", true, ReadBackPath::render_target_v2},
};

kiv::PluginModule& plugin_module() {
    static std::unique_ptr<kiv::PluginModule> loaded;
    if (!loaded) {
        std::string error;
        loaded = kiv::PluginModule::load(
            kiv::platform::executable_directory() + kiv::platform::module_file_name("plugin_kiv_as_x32"), error);
        if (!loaded) {
            std::fprintf(stderr, "kiv_frame_timing: %s\n", error.c_str());
            std::exit(1);
        }
    }
    return *loaded;
}

// One renderer at one size, made as a stress run makes it, with a render
// target holding the same frame, and a scanner whose reference is that frame.
struct Rig {
    std::string renderer_name;
    FrameSize size;
    artifact_scan::RenderSetup setup;
    kiv::GpuRenderTarget* target = nullptr;
    kiv::Texture texture;
    kiv::ArtifactScannerInterface* scanner = nullptr;
    kiv::vec4u8 first_pixel{};

    ~Rig() {
        if (scanner == nullptr) return;
        scanner->stop_scan_thread();
        scanner->release_resources(setup.renderer.get());
        plugin_module().destroy(scanner);
    }

    kiv::RendererBackend& backend() { return setup.renderer->backend(); }
    void draw(bool into_target) {
        backend().set_draw_target(into_target ? target : nullptr);
        setup.scene->draw();
        backend().finish();
        backend().set_draw_target(nullptr);
    }
    bool read(const Path& path) {
        const bool read = path.into_target ? setup.renderer->read_render_target(*target, texture, path.path)
                                           : setup.renderer->read_framebuffer(texture);
        return read && texture.get_width() == size.width && texture.get_height() == size.height;
    }
};

std::unique_ptr<Rig> make_rig(const std::string& renderer, const FrameSize& size, bool with_target,
                              std::string& error) {
    auto rig = std::make_unique<Rig>();
    rig->renderer_name = renderer;
    rig->size = size;
    std::optional<artifact_scan::RenderSetup> setup =
        artifact_scan::make_render_setup(renderer, size.width, size.height, error);
    if (!setup) return nullptr;
    rig->setup = std::move(*setup);
    if (with_target) {
        rig->target = rig->setup.renderer->create_render_target(size.width, size.height);
        if (rig->target == nullptr) {
            error = "no render target of " + size.name();
            return nullptr;
        }
        rig->draw(true);
    }
    rig->draw(false);
    if (!rig->read(framebuffer_path)) {
        error = "the first read-back failed";
        return nullptr;
    }
    rig->first_pixel = rig->texture.pixels()[0];
    rig->scanner = static_cast<kiv::ArtifactScannerInterface*>(plugin_module().create());
    if (rig->scanner == nullptr || !rig->scanner->scan_frame(rig->setup.renderer.get(), false)) {
        error = "the scanner took no reference";
        return nullptr;
    }
    return rig;
}

void add_renderer_cases(Rig& rig, std::span<const Path> paths, std::vector<TimedCase>& cases) {
    const std::string& name = rig.renderer_name;
    const std::string size = rig.size.name();
    const double frame_bytes = 4.0 * rig.size.pixels();
    Rig* r = &rig;
    // Vulkan's draw and compute read-back run on lavapipe's rasteriser threads.
    const bool threaded = name == "vulkan";
    cases.push_back({name + "/draw/" + size, [r] {
                         r->draw(false);
                         return true;
                     },
                     0, false, 1, threaded});
    for (const Path& one : paths) {
        const Path* path = &one;
        cases.push_back({name + "/read_back/" + path->name + "/" + size, [r, path] { return r->read(*path); },
                         frame_bytes, false, 1, threaded && path->path == ReadBackPath::render_target_v2});
    }
    // Capture and count, on a frame equal to the reference: no artifact.
    cases.push_back({name + "/scan_frame/" + size, [r] {
                         return r->scanner->scan_frame(r->setup.renderer.get(), false) &&
                                r->scanner->get_num_artifacts() == 0;
                     },
                     frame_bytes * 3, false});
}

// The smallest batch the backend submits: one pixel, given the colour it
// has, so the frame the other cases read stays as it was.
void add_submit_case(Rig& rig, std::vector<TimedCase>& cases) {
    Rig* r = &rig;
    cases.push_back({"vulkan/submit/" + rig.size.name(), [r] {
                         r->backend().set_pixel(0, 0, r->first_pixel);
                         r->backend().finish();
                         return r->backend().device_failure().empty();
                     },
                     0, false});
}

// What the tool does with each read-back besides the plug-in's scan: its
// check against the expected frame (one memcmp when the frame is as
// expected), and a frame's copy, the CPU's part of every read-back.
struct CpuFrames {
    artifact_scan::ExpectedFrame expected;
    std::vector<kiv::vec4u8> delivered;
    kiv::Texture destination;
};

void add_cpu_cases(Rig& software, std::vector<std::unique_ptr<CpuFrames>>& kept, std::vector<TimedCase>& cases) {
    const std::span<const kiv::vec4u8> frame = software.texture.pixels();
    artifact_scan::RgbaImage clean{software.size.width, software.size.height, {frame.begin(), frame.end()}};
    kept.push_back(std::make_unique<CpuFrames>(CpuFrames{artifact_scan::ExpectedFrame(std::move(clean)),
                                                         {frame.begin(), frame.end()}, {}}));
    CpuFrames* frames = kept.back().get();
    const FrameSize size = software.size;
    const double frame_bytes = 4.0 * size.pixels();
    cases.push_back({"check/" + size.name(), [frames] {
                         return !artifact_scan::check_read_back(frames->delivered, frames->expected, nullptr, false)
                                     .gpu_error();
                     },
                     2 * frame_bytes, false});
    cases.push_back({"memcpy/" + size.name(), [frames, size, frame_bytes] {
                         kiv::vec4u8* into = frames->destination.resize_pixmap(size.width, size.height);
                         std::memcpy(into, frames->delivered.data(), static_cast<std::size_t>(frame_bytes));
                         return into[size.pixels() - 1] == frames->delivered.back();
                     },
                     frame_bytes, false});
}

bool single_call(const std::string& name) { return name.rfind("vulkan_call/", 0) == 0; }

void print_figure(const std::string& name, const kiv_bench::Figure& figure) {
    if (single_call(name)) {
        std::printf("%-46s %9.3f us a call\n", name.c_str(), figure.seconds / figure.calls * 1e6);
        return;
    }
    std::printf("%-46s %9.3f ms", name.c_str(), figure.seconds * 1e3);
    if (figure.threaded) std::printf(", CPU %9.3f ms", figure.cpu_seconds * 1e3);
    if (figure.bytes > 0) std::printf(" %7.2f GB/s", figure.bytes / figure.seconds / 1e9);
    std::printf("\n");
}

int time_all(const std::string& out_path, bool quick, const std::string& only) {
    std::vector<std::unique_ptr<Rig>> rigs;
    std::vector<std::unique_ptr<CpuFrames>> cpu_frames;
    std::vector<TimedCase> cases;
    bool described = false;
    for (const FrameSize& size : sizes) {
        std::string error;
        auto software = make_rig("software", size, false, error);
        if (!software) {
            std::fprintf(stderr, "kiv_frame_timing: the software renderer at %s: %s\n", size.name().c_str(),
                         error.c_str());
            return 1;
        }
        add_renderer_cases(*software, software_paths, cases);
        add_cpu_cases(*software, cpu_frames, cases);
        rigs.push_back(std::move(software));

        auto vulkan = make_rig("vulkan", size, true, error);
        if (!vulkan) {
            std::printf("vulkan at %s left out: %s\n", size.name().c_str(), error.c_str());
            continue;
        }
        if (const auto* backend = dynamic_cast<const kiv::VulkanBackend*>(&vulkan->backend()); backend && !described) {
            std::printf("vulkan: %s\n", backend->device_description().c_str());
            described = true;
        }
        add_renderer_cases(*vulkan, vulkan_paths, cases);
        add_submit_case(*vulkan, cases);
        rigs.push_back(std::move(vulkan));
    }
    std::string error;
    const char* choice = std::getenv("KIV_VULKAN_DEVICE");
    std::unique_ptr<kiv_bench::VulkanCalls> calls =
        kiv_bench::VulkanCalls::create(choice != nullptr && *choice != '\0' ? choice : "auto", error);
    if (calls) {
        std::printf("single calls on %s\n", calls->device_name().c_str());
        for (TimedCase& one : calls->cases()) cases.push_back(std::move(one));
    } else {
        std::printf("single Vulkan calls left out: %s\n", error.c_str());
    }

    // Left out after they are made, so that what --only leaves runs on a
    // process set up as for the whole run (a profile of it shows the same).
    std::erase_if(cases, [&only](const TimedCase& one) { return one.name.rfind(only, 0) != 0; });
    if (cases.empty()) {
        std::fprintf(stderr, "kiv_frame_timing: no case starts with '%s'\n", only.c_str());
        return 2;
    }
    bool wrong = false;
    const kiv_bench::TimingSettings settings = quick ? kiv_bench::TimingSettings{1, 0} : kiv_bench::TimingSettings{};
    const std::vector<kiv_bench::Figure> figures = kiv_bench::time_cases(cases, settings, wrong);
    for (std::size_t index = 0; index < cases.size(); ++index) print_figure(cases[index].name, figures[index]);
    calls.reset();
    rigs.clear();
    if (!kiv_bench::write_figures(out_path, cases, figures)) {
        std::fprintf(stderr, "kiv_frame_timing: cannot write %s\n", out_path.c_str());
        return 1;
    }
    if (wrong) std::fprintf(stderr, "kiv_frame_timing: a case failed or computed a wrong result\n");
    return wrong ? 1 : 0;
}

// Seconds a call for single calls, else seconds a run.
double per_call(const kiv_bench::Figure& figure) { return figure.seconds / figure.calls; }

int compare(const std::string& native_path, const std::string& windows_path) {
    const auto native = kiv_bench::read_figures(native_path);
    const auto windows_list = kiv_bench::read_figures(windows_path);
    if (native.empty() || windows_list.empty()) {
        std::fprintf(stderr, "kiv_frame_timing: no figures in %s or %s\n", native_path.c_str(), windows_path.c_str());
        return 1;
    }
    std::map<std::string, kiv_bench::Figure> windows(windows_list.begin(), windows_list.end());
    std::printf("artifact-scan.exe's parts under Wine against the native build's (medians; x native: native time / "
                "Wine time, below 1 slower under Wine; CPU: the process's CPU time of a run, all threads, for the "
                "cases lavapipe's threads work on):\n");
    int one_sided = 0;
    for (const auto& [name, figure] : native) {
        const auto found = windows.find(name);
        if (found == windows.end()) {
            std::printf("%-46s ran natively only\n", name.c_str());
            ++one_sided;
            continue;
        }
        const kiv_bench::Figure& wine = found->second;
        if (single_call(name)) {
            std::printf("%-44s native %8.3f us a call  Wine %8.3f us a call  %5.2f x native %+8.3f us\n",
                        name.c_str(), per_call(figure) * 1e6, per_call(wine) * 1e6, per_call(figure) / per_call(wine),
                        (per_call(wine) - per_call(figure)) * 1e6);
        } else {
            std::printf("%-44s native %8.3f ms  Wine %8.3f ms  %5.2f x native %+8.3f ms", name.c_str(),
                        figure.seconds * 1e3, wine.seconds * 1e3, figure.seconds / wine.seconds,
                        (wine.seconds - figure.seconds) * 1e3);
            if (figure.threaded)
                std::printf("   CPU a run: native %.0f ms, Wine %.0f ms (%.2f x native's)", figure.cpu_seconds * 1e3,
                            wine.cpu_seconds * 1e3, figure.cpu_seconds > 0 ? wine.cpu_seconds / figure.cpu_seconds : 0);
            std::printf("\n");
        }
        windows.erase(found);
    }
    for (const auto& [name, figure] : windows) {
        std::printf("%-46s ran under Wine only\n", name.c_str());
        ++one_sided;
    }
    if (one_sided > 0) {
        std::fprintf(stderr, "kiv_frame_timing: %d cases ran on one side only; the two builds are not compared alike\n",
                     one_sided);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]);
    bool quick = false;
    std::string only;
    std::string out_path;
    bool understood = true;
    for (int index = 1; index < argc && understood; ++index) {
        const bool has_value = index + 1 < argc;
        if (std::strcmp(argv[index], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[index], "--only") == 0 && has_value)
            only = argv[++index];
        else if (std::strcmp(argv[index], "--out") == 0 && has_value)
            out_path = argv[++index];
        else
            understood = false;
    }
    if (!understood || out_path.empty()) {
        std::fprintf(stderr,
                     "usage: kiv_frame_timing [--quick] [--only PREFIX] --out FILE | --compare NATIVE_FILE WINDOWS_FILE\n");
        return 2;
    }
    return time_all(out_path, quick, only);
}
