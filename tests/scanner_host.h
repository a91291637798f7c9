// SPDX-License-Identifier: MIT
// Test helpers that act as a host does: the module is loaded by file name,
// the scanner is reached only through kiv::Plugin* and virtual calls, and
// frames are drawn on the software renderer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kiv/artifact_scanner_interface.h"
#include "kiv/log_mgr.h"
#include "kiv/plugin_module.h"
#include "kiv/renderer.h"
#include "kiv/vec4u8.h"
#include "wait_until.h"

namespace kiv_test {

// The built module, loaded once from beside the test executable.
kiv::PluginModule& plugin_module();

// One scanner object made by kiv_plugin_create. Ends its worker thread and
// destroys it through kiv_plugin_destroy when it goes.
class ScannerHandle {
public:
    ScannerHandle();
    ~ScannerHandle();
    kiv::ArtifactScannerInterface* operator->() const { return scanner_; }
    kiv::ArtifactScannerInterface& operator*() const { return *scanner_; }
    kiv::ArtifactScannerInterface* get() const { return scanner_; }
    kiv::Plugin* plugin() const { return scanner_; }

    ScannerHandle(const ScannerHandle&) = delete;
    ScannerHandle& operator=(const ScannerHandle&) = delete;

private:
    kiv::ArtifactScannerInterface* scanner_;
};

inline constexpr kiv::vec4u8 background{20, 40, 60, 255};
inline constexpr kiv::vec4u8 marked{250, 10, 10, 255};

// A software renderer of width × height with its framebuffer cleared to the
// background colour.
std::unique_ptr<kiv::Renderer> make_renderer(unsigned width, unsigned height);

// Clears the framebuffer, or `target`, to the background and marks the pixels
// at the given flat indices (row × width + column).
void draw_frame(kiv::Renderer& renderer, std::initializer_list<std::uint32_t> marked_indices = {},
                kiv::GpuRenderTarget* target = nullptr);
void draw_frame(kiv::Renderer& renderer, const std::vector<std::uint32_t>& marked_indices,
                kiv::GpuRenderTarget* target = nullptr);

// A texture of the host's TextureMgr holding width × height background
// pixels with the given indices marked; released when the holder goes.
struct TextureHolder {
    TextureHolder(unsigned width, unsigned height, std::initializer_list<std::uint32_t> marked_indices = {});
    ~TextureHolder();
    kiv::Texture* texture;
};

// The getters in one value, so a test compares all five at once.
struct Results {
    int num = 0;
    int max = 0;
    int total = 0;
    int x = -1;
    int y = -1;
    bool operator==(const Results&) const = default;
};
Results results_of(kiv::ArtifactScannerInterface& scanner);
std::ostream& operator<<(std::ostream& out, const Results& results);
inline constexpr Results fresh_results{0, 0, 0, -1, -1};

// Sends the host log to memory for as long as it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const { return sink_->messages(); }
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<kiv::MemoryLogSink> sink_;
    std::shared_ptr<kiv::LogSink> previous_;
};

// The line the worker logs for an artifact.
std::string artifact_line(int x, int y, int total, int frames);

// Hands the renderer's frame over, retrying while the previous scan is still
// in flight; false when no hand-over was accepted within the time-out.
bool hand_over(kiv::ArtifactScannerInterface& scanner, kiv::Renderer& renderer, bool fast_scan);

}  // namespace kiv_test
