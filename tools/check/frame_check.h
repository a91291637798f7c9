// SPDX-License-Identifier: MIT
// Checking one read-back: the frame expected now (the clean frame and its faults), and what
// differs from it, set beside what a correct scanner must report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "check/clean_rows.h"
#include "check/scan_expectation.h"
#include "image/rgba_image.h"
#include "kiv/vec4u8.h"

namespace artifact_scan {

// The frame the scene should give now: the clean frame with this frame's
// injected faults. Kept up to date pixel by pixel, so moving from one frame
// to the next costs only its faults, not a copy of the frame.
class ExpectedFrame {
public:
    explicit ExpectedFrame(RgbaImage clean);

    // `sorted_indices`: the flat indices this frame's faults change (sorted
    // and made distinct here if they are not).
    void set_faults(const std::vector<std::uint32_t>& sorted_indices);

    const RgbaImage& clean() const { return clean_; }
    const CleanRows& clean_rows() const { return clean_rows_; }
    std::span<const kiv::vec4u8> pixels() const { return pixels_; }
    const std::vector<std::uint32_t>& faults() const { return faults_; }

private:
    RgbaImage clean_;
    CleanRows clean_rows_;
    std::vector<kiv::vec4u8> pixels_;
    std::vector<std::uint32_t> faults_;
};

// One read-back judged: what differs from the expected frame, and what a
// correct scanner must report for it.
struct ReadBackCheck {
    // Pixels that differ from the expected frame (every pixel, whatever the
    // stride): extra differences, and injected pixels that did not come out
    // as injected. A frame of another size counts its missing or extra
    // pixels too.
    std::uint64_t gpu_error_pixels = 0;
    std::int64_t gpu_error_first = -1;
    // The delivered frame against the scanner's reference, by its stride.
    ExpectedScan scan;

    bool gpu_error() const { return gpu_error_pixels > 0; }
};

// Judges `delivered` in one pass over it alone: a frame that is exactly the
// expected one (the usual case) is told by its differences from the clean
// frame's rows, and its correct scan follows from the faults alone; only
// another frame is compared with the expected frame's pixels as well.
// `reference` is the scanner's reference when it is not the clean frame (a
// reference read back wrong), else null.
ReadBackCheck check_read_back(std::span<const kiv::vec4u8> delivered, const ExpectedFrame& expected,
                              const std::vector<kiv::vec4u8>* reference, bool fast_scan);

}  // namespace artifact_scan
