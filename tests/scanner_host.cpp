// SPDX-License-Identifier: MIT
// The host-like helpers: the module loaded once from beside the test executable, frames and
// textures drawn on the software renderer, results read through the getters, the log caught.
#include "scanner_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "kiv/module_loader.h"
#include "kiv/software_backend.h"
#include "kiv/texture_mgr.h"

namespace kiv_test {

// The first call runs the lambda that loads the module; later calls return that same instance, so
// plugins created by different tests come from one loaded module.
kiv::PluginModule& plugin_module() {
    static const std::unique_ptr<kiv::PluginModule> module = [] {
        // The tests may be pointed at another build of the module beside
        // them (the one with the baseline pixel passes alone).
        const char* chosen = std::getenv("KIV_TEST_PLUGIN_FILE");
        // An unset and an empty variable both fall back to the built-in name. The name is appended
        // to the executable's directory as it stands, so it is read relative to that directory.
        const std::string file = chosen != nullptr && *chosen != '\0' ? chosen : KIV_PLUGIN_FILE_NAME;
        std::string error;
        auto loaded = kiv::PluginModule::load(kiv::platform::executable_directory() + file, error);
        if (!loaded) {
            // A reference has to be returned, so a failed load cannot be passed on to the caller:
            // the loader's message is reported as a test failure and the process ends.
            ADD_FAILURE() << error;
            std::abort();
        }
        return loaded;
    }();
    return *module;
}

// The downcast is unchecked and relies on the module creating scanners.
ScannerHandle::ScannerHandle()
    : scanner_(static_cast<kiv::ArtifactScannerInterface*>(plugin_module().create())) {}

ScannerHandle::~ScannerHandle() {
    // The worker is ended while the object still exists; destroying comes second.
    scanner_->stop_scan_thread();
    plugin_module().destroy(scanner_);
}

std::unique_ptr<kiv::Renderer> make_renderer(unsigned width, unsigned height) {
    auto renderer = kiv::make_software_renderer(width, height);
    renderer->backend().clear(background);
    return renderer;
}

void draw_frame(kiv::Renderer& renderer, const std::vector<std::uint32_t>& marked_indices,
                kiv::GpuRenderTarget* target) {
    // The target is set before the clear so that the clear lands on it, and reset to null at the
    // end so that later drawing goes to the framebuffer again. The width must be that of the
    // surface drawn on: with width 10, index 12 becomes column 2, row 1.
    kiv::RendererBackend& backend = renderer.backend();
    backend.set_draw_target(target);
    backend.clear(background);
    const unsigned width = target != nullptr ? target->width() : backend.width();
    for (const std::uint32_t index : marked_indices)
        backend.set_pixel(static_cast<int>(index % width), static_cast<int>(index / width), marked);
    backend.set_draw_target(nullptr);
}

void draw_frame(kiv::Renderer& renderer, std::initializer_list<std::uint32_t> marked_indices,
                kiv::GpuRenderTarget* target) {
    // The explicit vector selects the other overload; passing the list on would call this function
    // again.
    draw_frame(renderer, std::vector<std::uint32_t>(marked_indices), target);
}

TextureHolder::TextureHolder(unsigned width, unsigned height, std::initializer_list<std::uint32_t> marked_indices)
    : texture(kiv::TextureMgr::get()->create_texture_2d(width, height, kiv::PIXEL_FORMAT_RGBA8, true)) {
    auto pixels = texture->pixels();
    std::fill(pixels.begin(), pixels.end(), background);
    // Indices address the texture's pixels directly, so each must be below width × height.
    for (const std::uint32_t index : marked_indices) pixels[index] = marked;
}

TextureHolder::~TextureHolder() { kiv::TextureMgr::get()->release_texture(nullptr, texture, nullptr); }

Results results_of(kiv::ArtifactScannerInterface& scanner) {
    // The order follows the fields of Results. The getters run one after another, so the values
    // belong together only if no scan finishes in between.
    return {scanner.get_num_artifacts(), scanner.get_max_num_artifacts(), scanner.get_total_num_artifacts(),
            scanner.get_artifact_x(), scanner.get_artifact_y()};
}

std::ostream& operator<<(std::ostream& out, const Results& results) {
    return out << "{num " << results.num << ", max " << results.max << ", total " << results.total << ", x "
               << results.x << ", y " << results.y << "}";
}

// sink_ is declared before previous_, so it exists by the time set_sink installs it and hands back
// the sink to restore. Nested captures must therefore end in reverse order.
LogCapture::LogCapture()
    : sink_(std::make_shared<kiv::MemoryLogSink>()), previous_(kiv::LogMgr::get().set_sink(sink_)) {}

LogCapture::~LogCapture() { kiv::LogMgr::get().set_sink(previous_); }

std::string artifact_line(int x, int y, int total, int frames) {
    return "*** Artifact found at position: [" + std::to_string(x) + " ; " + std::to_string(y) +
           "] - total artifacts: " + std::to_string(total) + " - num frames scanned: " + std::to_string(frames) +
           " ***";
}

bool hand_over(kiv::ArtifactScannerInterface& scanner, kiv::Renderer& renderer, bool fast_scan) {
    // The condition is itself the hand-over: the attempt that returns true has already passed the
    // frame on.
    return wait_until([&] { return scanner.scan_frame_async(&renderer, fast_scan); });
}

}  // namespace kiv_test
