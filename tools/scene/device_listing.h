// SPDX-License-Identifier: MIT
// The devices a build can draw on, as `artifact-scan devices` lists them:
// one entry a device, and the renderers that have none with the reason.
#pragma once

#include <string>
#include <vector>

#include "kiv/renderer_backend.h"

namespace artifact_scan {

// A device the build can draw on: a line of `artifact-scan devices`, and
// what `stress --device` takes.
struct DeviceListing {
    std::string id;        // "software", "opengl:0": a renderer name, and the device's number where it has several
    std::string renderer;  // the --renderer name that draws on it
    kiv::DeviceInfo info;  // the API, the device and its driver as far as they are known
    std::string problem;   // why it cannot draw, or empty; such a device is listed all the same
};

// A renderer that has no device, and why.
struct ListingProblem {
    std::string renderer;
    std::string problem;
};

struct DeviceList {
    std::vector<DeviceListing> devices;
    std::vector<ListingProblem> problems;
};

}  // namespace artifact_scan
