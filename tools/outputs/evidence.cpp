// SPDX-License-Identifier: MIT
// The --save-frames folder of wrong frames.

#include "outputs/evidence.h"

#include <cstdio>
#include <regex>
#include <system_error>

#include "common/output_file.h"
#include "image/diff_image.h"
#include "platform/system_calls.h"
#include "png/png_writer.h"

namespace artifact_scan {

namespace fs = std::filesystem;

std::optional<EvidenceFolder> EvidenceFolder::open(const std::string& path, std::uint32_t limit, std::string& error) {
    std::error_code code;
    const fs::path folder(path);
    // Frames are written into whatever the folder's name leads to.
    if (foreign_link_in_shared_folder(path)) {
        error = path + ": cannot save frames: a symbolic link of another user in a shared folder";
        return std::nullopt;
    }
    if (fs::exists(folder, code) && !fs::is_directory(folder, code)) {
        error = path + ": cannot save frames: not a folder";
        return std::nullopt;
    }
    if (!fs::exists(folder, code) && !fs::create_directory(folder, code)) {
        error = path + ": cannot save frames: cannot make the folder: " + code.message();
        return std::nullopt;
    }
    // A file made and removed again proves the folder takes new files.
    if (!check_output("--save-frames", (folder / "frame.png").string(), error)) return std::nullopt;
    return EvidenceFolder(folder, limit);
}

bool EvidenceFolder::would_write(const std::string& folder, const std::string& path) {
    static const std::regex frame_file(R"(frame-[0-9]{6,}(-reference|-diff)?\.png|clean-frame\.png)");
    std::error_code code;
    const auto place = [&](const fs::path& named) { return fs::weakly_canonical(fs::absolute(named, code), code); };
    const fs::path file(path);
    const fs::path holder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    return std::regex_match(file.filename().string(), frame_file) && place(holder) == place(folder);
}

bool EvidenceFolder::save(Evidence& entry, const RgbaImage& delivered, const RgbaImage& clean, std::string& error) {
    char stem[40];
    std::snprintf(stem, sizeof stem, "frame-%06llu", static_cast<unsigned long long>(entry.frame));
    const RgbaImage diff = diff_picture(clean, delivered, false);
    const struct {
        std::string* name;
        const char* suffix;
        const RgbaImage* image;
    } files[] = {
        {&entry.frame_file, ".png", &delivered},
        {&entry.reference_file, "-reference.png", &clean},
        {&entry.diff_file, "-diff.png", &diff},
    };
    for (const auto& file : files) {
        const std::string path = (folder_ / (std::string(stem) + file.suffix)).string();
        const auto target = check_output("--save-frames", path, error);
        if (!target || !save_png(*target, *file.image, error)) return false;
        *file.name = path;
    }
    ++saved_;
    return true;
}

bool EvidenceFolder::save_clean_frame(const RgbaImage& clean, std::string& path, std::string& error) {
    const std::string file = (folder_ / "clean-frame.png").string();
    const auto target = check_output("--save-frames", file, error);
    if (!target || !save_png(*target, clean, error)) return false;
    path = file;
    return true;
}

}  // namespace artifact_scan
