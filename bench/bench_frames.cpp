// SPDX-License-Identifier: MIT
// Building each size's frames once: the plug-in module loaded beside the benchmark, a scene
// drawn and read back, the scanners' references taken and the differing textures made from it.
#include "bench_frames.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <span>

#include "kiv/module_loader.h"
#include "kiv/plugin_module.h"
#include "kiv/software_backend.h"
#include "kiv/texture_mgr.h"

namespace kiv_bench {

namespace {

// Loads the scanner module on demand, draws one scene per frame size and derives from it the
// scanners' references and the host textures, two of them with known differences. BenchFrames::get
// builds a size once and hands out the same object until release_all. The frames' destructor gives
// the scanners back through the module, so the module has to outlive every BenchFrames. A failed
// set-up step prints a message and ends the process with 1.
kiv::PluginModule* loaded_module = nullptr;

// Loads the module on the first call and ends the process on failure, so callers always get a
// usable reference.
kiv::PluginModule& plugin_module() {
    if (loaded_module == nullptr) {
        std::string error;
        auto module = kiv::PluginModule::load(
            kiv::platform::executable_directory() + kiv::platform::module_file_name("plugin_kiv_as_x32"), error);
        if (!module) {
            std::fprintf(stderr, "kiv_bench: %s\n", error.c_str());
            std::exit(1);
        }
        // Ownership passes to the raw pointer here; release_all deletes it.
        loaded_module = module.release();
    }
    return *loaded_module;
}

// Keyed by FrameSize::name(), such as "1920x1080". The frames sit behind unique_ptr, so references
// from get() stay valid when another size is added.
std::map<std::string, std::unique_ptr<BenchFrames>>& all_frames() {
    static std::map<std::string, std::unique_ptr<BenchFrames>> frames;
    return frames;
}

kiv::ArtifactScannerInterface* create_scanner() {
    return static_cast<kiv::ArtifactScannerInterface*>(plugin_module().create());
}

// A frame with some structure: a gradient and a few solid rectangles.
void draw_scene(kiv::Renderer& renderer, const FrameSize& size) {
    kiv::RendererBackend& backend = renderer.backend();
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    backend.fill_gradient(0, 0, width, height, {10, 20, 80, 255}, {200, 120, 30, 255},
                          kiv::GradientDirection::vertical);
    backend.fill_rect(width / 8, height / 8, width / 3, height / 4, {240, 240, 240, 255});
    backend.fill_rect(width / 2, height / 2, width / 3, height / 3, {30, 160, 60, 255});
}

// Returns a texture the caller has to release; ~BenchFrames does so for the five made in the
// constructor.
kiv::Texture* read_back(kiv::Renderer& renderer) {
    kiv::Texture* texture = kiv::TextureMgr::get()->create_texture();
    if (texture == nullptr || !texture->update_pixmap_rgba_u8_from_framebuffer(&renderer)) {
        std::fprintf(stderr, "kiv_bench: cannot read the frame back\n");
        std::exit(1);
    }
    return texture;
}

// A pixel that differs from `pixel` in one channel.
kiv::vec4u8 changed(kiv::vec4u8 pixel) {
    // Flipping the top bit moves the channel by 128, so the result can never equal the input.
    pixel.x ^= 0x80;
    return pixel;
}

}  // namespace

BenchFrames& BenchFrames::get(const FrameSize& size) {
    auto& frames = all_frames()[size.name()];
    if (!frames) frames = std::make_unique<BenchFrames>(size);
    return *frames;
}

void BenchFrames::release_all() {
    // Frames go first: their destructor still calls destroy() on the module.
    all_frames().clear();
    delete loaded_module;
    loaded_module = nullptr;
}

BenchFrames::BenchFrames(const FrameSize& frame_size)
    : size(frame_size), renderer(kiv::make_software_renderer(size.width, size.height)) {
    if (!renderer) {
        std::fprintf(stderr, "kiv_bench: no software renderer of %s\n", size.name().c_str());
        std::exit(1);
    }
    // Drawn before the scans and read-backs, so the references and all textures show the same
    // picture.
    draw_scene(*renderer, size);

    scanner = create_scanner();
    async_scanner = create_scanner();
    // The first capture of each takes the reference from the frame.
    if (!scanner->scan_frame(renderer.get(), false) || !async_scanner->scan_frame(renderer.get(), false)) {
        std::fprintf(stderr, "kiv_bench: the scanners took no reference\n");
        std::exit(1);
    }

    identical = read_back(*renderer);
    reference_copy = read_back(*renderer);
    scratch = read_back(*renderer);
    sparse = read_back(*renderer);
    last_row = read_back(*renderer);

    const std::uint32_t count = size.pixels();
    std::span<kiv::vec4u8> sparse_pixels = sparse->pixels();
    // The fixed seed changes the same pixels in every run.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::uint32_t> any_index(0, count - 1);
    // Drawn with replacement, so a few land twice: the plain loop below
    // counts what the scans must find.
    for (std::uint32_t n = 0; n < count / 1000; ++n) {
        const std::uint32_t index = any_index(random);
        // Taken from identical, not from sparse: an index drawn twice gets the same value again
        // instead of being flipped back.
        sparse_pixels[index] = changed(identical->pixels()[index]);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (sparse_pixels[i] != identical->pixels()[i]) {
            ++sparse_count_full;
            if (i % 2 == 0) ++sparse_count_fast;
        }
    }

    // An even index, so the fast scan meets it too.
    last_row_index = (size.height - 1) * size.width + size.width / 2;
    last_row->pixels()[last_row_index] = changed(last_row->pixels()[last_row_index]);
}

BenchFrames::~BenchFrames() {
    kiv::TextureMgr& textures = *kiv::TextureMgr::get();
    for (kiv::Texture* texture : {identical, sparse, last_row, reference_copy, scratch})
        textures.release_texture(renderer.get(), texture, nullptr);
    // Each scanner's thread is stopped before its resources and the object itself go. The renderer
    // is a member, so it is still alive here.
    for (kiv::ArtifactScannerInterface* one : {scanner, async_scanner}) {
        one->stop_scan_thread();
        one->release_resources(renderer.get());
        plugin_module().destroy(one);
    }
}

}  // namespace kiv_bench
