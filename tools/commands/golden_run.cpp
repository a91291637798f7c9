// SPDX-License-Identifier: MIT
// Reading a trusted run's report for --golden: its clean frames, their pictures, and whether
// this run's devices can be judged by them.

#include "commands/golden_run.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/exit_status.h"
#include "common/sha256.h"
#include "outputs/evidence.h"
#include "png/png_reader.h"
#include "report/report_file.h"

namespace artifact_scan {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The picture a report names: where it says, or under the report's folder
// by as much of its path as fits (the run wrote "frames/clean-frame.png"
// beside "report.json", or "run1/frames/..." from the folder above, or the
// folder was copied elsewhere); only ever inside the report's folder, so a
// report from elsewhere cannot make the tool read any file it names.
std::optional<std::string> locate_picture(const fs::path& folder, const std::string& named) {
    if (named.empty()) return std::nullopt;
    std::error_code code;
    const fs::path root = fs::weakly_canonical(folder, code);
    const fs::path given(named);
    std::vector<fs::path> candidates = {given};
    const fs::path relative = given.relative_path();
    const std::vector<fs::path> parts(relative.begin(), relative.end());
    for (std::size_t first = 0; first < parts.size(); ++first) {
        fs::path tail;
        for (std::size_t index = first; index < parts.size(); ++index) tail /= parts[index];
        candidates.push_back(folder / tail);
    }
    for (const fs::path& candidate : candidates) {
        const fs::path real = fs::canonical(candidate, code);
        if (code || !fs::is_regular_file(real, code)) continue;
        const fs::path inside = real.lexically_relative(root);
        if (inside.empty() || *inside.begin() == "..") continue;
        return real.string();
    }
    return std::nullopt;
}

std::string surface_text(unsigned width, unsigned height, bool render_target, const std::string& scene) {
    return std::to_string(width) + "x" + std::to_string(height) + (render_target ? " render target, " : " framebuffer, ") +
           scene;
}

}  // namespace

std::optional<std::vector<GoldenFrame>> read_golden_frames(const StressSettings& settings,
                                                           const std::vector<PlannedDevice>& devices,
                                                           std::string& error) {
    const std::string& path = settings.golden_report;
    const auto refuse = [&](const std::string& why) {
        error = "--golden " + path + ": " + why;
        return std::nullopt;
    };
    const auto report = read_report_file(path, error);
    if (!report) {
        error = "--golden " + error;
        return std::nullopt;
    }
    std::error_code code;
    const fs::path folder = fs::absolute(path, code).parent_path();
    const Json& host = (*report)["host"]["name"];
    std::vector<GoldenFrame> frames;
    const Json& sections = (*report)["devices"];
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const Json& section = sections[index];
        const auto found = section.find("clean_frame");
        if (found == section.end() || found->is_null()) continue;
        CleanFrameCheck check;
        std::string problem;
        if (!read_clean_frame(*found, check, problem))
            return refuse("not an artifact-scan stress report: devices[" + std::to_string(index) + "]." + problem);
        // A device whose own run found something wrong is no reference, and
        // neither is one whose clean frame was never taken.
        const int status = section["verdict"]["exit_status"].get<int>();
        if (check.sha256.empty() || (status != exit_clean && status != exit_incomplete)) continue;
        GoldenFrame frame{check.kind, check.sha256, {}, path, host.is_string() ? host.get<std::string>() : std::string()};
        if (const auto picture = locate_picture(folder, check.file)) {
            const auto image = load_png(*picture, PngLimits{}, problem);
            if (!image) return refuse(problem);
            if (image->width != check.kind.width || image->height != check.kind.height ||
                sha256_hex(image->pixels.data(), image->pixels.size() * sizeof(kiv::vec4u8)) != check.sha256)
                return refuse(*picture + " is not the clean frame its fingerprint names (sha256 " + check.sha256 + ")");
            frame.picture = *picture;
        }
        for (const GoldenFrame& other : frames)
            if (other.kind == frame.kind && other.sha256 != frame.sha256)
                return refuse("two of its devices of one kind drew different clean frames, so it is no reference (" +
                              kind_text(frame.kind) + ")");
        frames.push_back(std::move(frame));
    }
    if (frames.empty())
        return refuse("no device in it has a clean frame fingerprint to trust: it is from an older artifact-scan, or "
                      "its devices did not start or found something wrong");

    // What each device will draw, as far as is known before it is made.
    for (const PlannedDevice& device : devices) {
        const std::string scene = scene_identity(device.renderer);
        bool drawable = false;
        std::string held;
        for (const GoldenFrame& frame : frames) {
            const CleanFrameKind& kind = frame.kind;
            drawable = drawable || (kind.width == settings.width && kind.height == settings.height &&
                                    kind.render_target == settings.render_target && kind.scene == scene);
            const std::string text = surface_text(kind.width, kind.height, kind.render_target, kind.scene);
            if (held.find(text) == std::string::npos) held += (held.empty() ? "" : "; ") + text;
        }
        if (!drawable)
            return refuse("its clean frames are of another kind (" + held + ") than " + device.id + " draws here (" +
                          surface_text(settings.width, settings.height, settings.render_target, scene) + ")");
        for (const GoldenFrame& frame : frames)
            if (!frame.picture.empty() && !device.save_frames_folder.empty() &&
                EvidenceFolder::would_write(device.save_frames_folder, frame.picture))
                return refuse("--save-frames " + device.save_frames_folder + " would write over its clean frame " +
                              frame.picture);
    }
    return frames;
}

}  // namespace artifact_scan
