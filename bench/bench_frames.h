// SPDX-License-Identifier: MIT
// The frames every benchmark of one size works on, built once and kept for the whole run.
#pragma once

// Each size has the software renderer and its frame, two scanners made by
// the loaded module (one for the calling-thread cases, one for the worker,
// so a worker never runs under a calling-thread case), and host textures to
// compare with the scanners' references.

#include <cstdint>
#include <memory>
#include <string>

#include "kiv/artifact_scanner_interface.h"
#include "kiv/renderer.h"
#include "kiv/texture.h"
#include "kiv/vec4u8.h"

namespace kiv_bench {

struct FrameSize {
    unsigned width;
    unsigned height;

    std::uint32_t pixels() const { return width * height; }
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

class BenchFrames {
public:
    // Built on first use; every later call for the same size returns it.
    static BenchFrames& get(const FrameSize& size);
    // Gives back everything the frames hold, then unloads the module.
    static void release_all();

    explicit BenchFrames(const FrameSize& size);
    ~BenchFrames();
    BenchFrames(const BenchFrames&) = delete;
    BenchFrames& operator=(const BenchFrames&) = delete;

    const FrameSize size;
    std::unique_ptr<kiv::Renderer> renderer;
    // Reference taken by one scan_frame of the renderer's frame.
    kiv::ArtifactScannerInterface* scanner = nullptr;
    kiv::ArtifactScannerInterface* async_scanner = nullptr;

    // Host textures, all read back from the renderer's frame.
    kiv::Texture* identical = nullptr;  // as the reference
    kiv::Texture* sparse = nullptr;     // about 0.1 % of the pixels differ
    kiv::Texture* last_row = nullptr;   // one pixel in the middle of the last row differs
    kiv::Texture* reference_copy = nullptr;  // our own copy of the reference, for the free functions
    kiv::Texture* scratch = nullptr;    // destination of the copies and the difference image

    // What the scans must report, worked out once by a plain loop.
    int sparse_count_full = 0;
    int sparse_count_fast = 0;
    std::uint32_t last_row_index = 0;

    static const kiv::vec4u8* pixels(kiv::Texture* texture) {
        return reinterpret_cast<const kiv::vec4u8*>(texture->get_pixmap_u8_ptr());
    }
};

}  // namespace kiv_bench
