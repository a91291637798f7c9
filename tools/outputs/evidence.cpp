// SPDX-License-Identifier: MIT
// The --save-frames folder of wrong frames.

#include "outputs/evidence.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <system_error>

#include "common/output_file.h"
#include "image/diff_image.h"
#include "platform/system_calls.h"
#include "png/png_writer.h"

namespace artifact_scan {

namespace fs = std::filesystem;

std::optional<EvidenceFolder> EvidenceFolder::open(const std::string& path, std::uint32_t limit, std::string& error) {
    const auto refuse = [&](const std::string& why) {
        error = path + ": cannot save frames: " + why;
        return std::nullopt;
    };
    // "frames/" names the folder frames, there or not.
    const std::string named = without_trailing_separators(path);
    // Frames are written into whatever the folder's name leads to, so every
    // link on the way there is checked, the last name's too.
    WalkFailure failure;
    auto place = walk_output_path(named, false, failure);
    if (!place) return refuse(walk_refusal(failure));
    int failure_number = 0;
    PathKind kind = place->folder.kind(place->name, failure_number);
    if (kind == PathKind::link) {
        place = walk_output_path(named, true, failure);
        if (!place) return refuse(walk_refusal(failure));
        kind = place->folder.kind(place->name, failure_number);
        if (kind == PathKind::missing) return refuse("a symbolic link to nothing");
    }
    if (failure_number != 0) return refuse(std::strerror(failure_number));
    std::string why;
    if (kind == PathKind::missing && !place->folder.make_folder(place->name, why))
        return refuse("cannot make the folder: " + why);
    if (kind != PathKind::missing && kind != PathKind::folder) return refuse("not a folder");
    // Another user could remove or replace the evidence after the run, or
    // have made the folder in advance to have it written where they like;
    // a folder the run makes itself is always the user's.
    if (!place->folder.owned_by_user(place->name))
        return refuse("a folder of another user (name a new folder, and the run makes it)");
    // A file made and removed again proves the folder takes new files.
    if (!check_output("--save-frames", (fs::path(path) / "frame.png").string(), error)) return std::nullopt;
    return EvidenceFolder(fs::path(path), limit);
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
