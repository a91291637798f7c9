// SPDX-License-Identifier: MIT
// Who the artifact scanner says it is to the host: type, name, description,
// author, version and the build's date and time.
#pragma once

#include <array>
#include <cstdio>

#include "kiv/version.h"

// Who the artifact scanner says it is to the host.
namespace kiv::identity {

inline constexpr const char* name = "ArtifactScanner";
inline constexpr const char* description = "Artifact scanner for GPU stability checking.";
inline constexpr const char* author = "Frame Integrity Tools - frameintegrity.dev";
// The plug-in is released with the kit and carries its version.
inline constexpr int version_major = kiv::version_major;
inline constexpr int version_minor = kiv::version_minor;
inline constexpr int version_patch = kiv::version_patch;

using BuildInfo = std::array<char, 128>;

// "BUILD_DATE: [Jul  3 2025] - BUILD_TIME: [08:54:09]" from the compiler's
// date ("Mmm dd yyyy", day padded with a space) and time ("hh:mm:ss"), in a
// zero-filled buffer.
inline BuildInfo format_build_info(const char* date, const char* time) {
    BuildInfo text{};
    std::snprintf(text.data(), text.size(), "BUILD_DATE: [%s] - BUILD_TIME: [%s]", date, time);
    return text;
}

}  // namespace kiv::identity
