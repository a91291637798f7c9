// SPDX-License-Identifier: MIT
// The check of every read-back: the frame the scene should give now, kept up
// to date fault by fault, against what was read back.

#include "check/frame_check.h"

#include <algorithm>

#include "check/fault_injection.h"

namespace artifact_scan {

ExpectedFrame::ExpectedFrame(RgbaImage clean)
    : clean_(std::move(clean)), clean_rows_(clean_), pixels_(clean_.pixels) {}

void ExpectedFrame::set_faults(const std::vector<std::uint32_t>& sorted_indices) {
    for (const std::uint32_t index : faults_) pixels_[index] = clean_.pixels[index];
    faults_ = sorted_indices;
    // The check counts each fault pixel once: a pixel named twice must not
    // leave room for a wrong pixel elsewhere.
    if (!std::is_sorted(faults_.begin(), faults_.end())) std::sort(faults_.begin(), faults_.end());
    faults_.erase(std::unique(faults_.begin(), faults_.end()), faults_.end());
    for (const std::uint32_t index : faults_) pixels_[index] = fault_colour(clean_.pixels[index]);
}

ReadBackCheck check_read_back(std::span<const kiv::vec4u8> delivered, const ExpectedFrame& expected,
                              const std::vector<kiv::vec4u8>* reference, bool fast_scan) {
    ReadBackCheck check;
    const std::span<const kiv::vec4u8> wanted = expected.pixels();
    bool as_expected = false;
    if (delivered.size() == wanted.size()) {
        // A fault's colour always differs from the clean pixel, so when the
        // faults came out as injected and the frame differs from the clean
        // one in no more pixels than that, those pixels are the faults and
        // the frame is exactly the expected one.
        const std::vector<std::uint32_t>& faults = expected.faults();
        const CleanDifferences apart = expected.clean_rows().differences(delivered.data());
        as_expected = apart.count == faults.size() &&
                      std::all_of(faults.begin(), faults.end(),
                                  [&](std::uint32_t index) { return delivered[index] == wanted[index]; });
    }
    if (!as_expected) {
        const std::size_t common = std::min(delivered.size(), wanted.size());
        const ExpectedScan wrong = expected_scan(delivered.data(), wanted.data(), common, false);
        const std::size_t size_difference = std::max(delivered.size(), wanted.size()) - common;
        check.gpu_error_pixels = static_cast<std::uint64_t>(wrong.count) + size_difference;
        check.gpu_error_first = wrong.count > 0 ? wrong.first_index : static_cast<std::int64_t>(common);
    }
    if (as_expected && reference == nullptr) {
        // The frame is the clean one with the faults: the scan sees the faults.
        check.scan = expected_scan(expected.faults(), fast_scan);
    } else {
        const std::span<const kiv::vec4u8> against =
            reference != nullptr ? std::span<const kiv::vec4u8>(*reference) : expected.clean().pixels;
        check.scan = expected_scan(delivered.data(), against.data(), std::min(delivered.size(), against.size()),
                                   fast_scan);
    }
    return check;
}

}  // namespace artifact_scan
