// SPDX-License-Identifier: MIT
// The --save-frames folder of a stress run: checked before the run, then filled with the first
// wrong frames, their references and pictures of their differences.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "image/rgba_image.h"
#include "outcome/device_outcome.h"

namespace artifact_scan {

// The --save-frames folder: for each of the first `limit` frames worth
// keeping, the frame as read back, the clean reference and a picture of
// where they differ, as PNG files named after the frame number.
class EvidenceFolder {
public:
    // Checks that the folder can be written, making it when it is missing
    // (its parent must exist); nothing with a one-line reason otherwise.
    static std::optional<EvidenceFolder> open(const std::string& path, std::uint32_t limit, std::string& error);

    // Whether `path` names one of the files a folder `folder` would be
    // given (frame-NNNNNN.png, -reference.png, -diff.png, clean-frame.png): another output
    // there would be written over, or write over the evidence.
    static bool would_write(const std::string& folder, const std::string& path);

    bool full() const { return saved_ >= limit_; }
    // Writes the three files of `entry.frame` and names them in `entry`;
    // false with a one-line reason when a file cannot be written.
    bool save(Evidence& entry, const RgbaImage& delivered, const RgbaImage& clean, std::string& error);
    // Writes the device's own clean frame as clean-frame.png, outside the
    // limit: the picture a later run's --golden compares with. Its path in
    // `path`; false with a one-line reason when it cannot be written.
    bool save_clean_frame(const RgbaImage& clean, std::string& path, std::string& error);

private:
    EvidenceFolder(std::filesystem::path folder, std::uint32_t limit) : folder_(std::move(folder)), limit_(limit) {}

    std::filesystem::path folder_;
    std::uint32_t limit_;
    std::uint32_t saved_ = 0;
};

}  // namespace artifact_scan
