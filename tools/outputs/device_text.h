// SPDX-License-Identifier: MIT
// How a device is named in one line of text, in the summary and in `artifact-scan devices`.
#pragma once

#include <string>

#include "kiv/renderer_backend.h"

namespace artifact_scan {

// A device in one line, as the summary and `artifact-scan devices` name it:
// "llvmpipe (LLVM 15.0.6, 256 bits) by Mesa/X.org, version 4.5 (Core
// Profile) Mesa 22.3.6, EGL device 0 (software)". The parts the driver did
// not give are left out.
std::string device_details(const kiv::DeviceInfo& device);

// The same after the API: "OpenGL: llvmpipe ...".
std::string device_text(const kiv::DeviceInfo& device);

}  // namespace artifact_scan
