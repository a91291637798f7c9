// SPDX-License-Identifier: MIT
// `artifact-scan compare` as the command line hands it over: the two images, the plug-in, the
// stride and the outputs asked for.
#pragma once

#include <optional>
#include <string>

namespace artifact_scan {

struct CompareSettings {
    std::string plugin_path;
    std::string reference_path;
    std::string frame_path;
    bool fast_scan = false;
    std::optional<std::string> diff_path;  // as given, so that an empty one is refused, not taken for none
    std::string json_path;  // empty for the text on stdout; "-" for JSON on stdout
};

// `artifact-scan compare`: loads both images into the software renderer's
// framebuffer, one after the other, and lets the plug-in compare them.
int run_compare_command(const CompareSettings& settings);

}  // namespace artifact_scan
