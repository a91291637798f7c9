// SPDX-License-Identifier: MIT
// The check of every read-back: the frame the scene should give now, kept up
// to date fault by fault, against what was read back.

#include "check/frame_check.h"

#include <algorithm>
#include <cstring>

#include "check/fault_injection.h"

namespace artifact_scan {

ExpectedFrame::ExpectedFrame(RgbaImage clean) : clean_(std::move(clean)), pixels_(clean_.pixels) {}

void ExpectedFrame::set_faults(const std::vector<std::uint32_t>& sorted_indices) {
    for (const std::uint32_t index : faults_) pixels_[index] = clean_.pixels[index];
    faults_ = sorted_indices;
    for (const std::uint32_t index : faults_) pixels_[index] = fault_colour(clean_.pixels[index]);
}

ReadBackCheck check_read_back(std::span<const kiv::vec4u8> delivered, const ExpectedFrame& expected,
                              const std::vector<kiv::vec4u8>* reference, bool fast_scan) {
    ReadBackCheck check;
    const std::span<const kiv::vec4u8> wanted = expected.pixels();
    const bool as_expected = delivered.size() == wanted.size() &&
                             std::memcmp(delivered.data(), wanted.data(), wanted.size_bytes()) == 0;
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
