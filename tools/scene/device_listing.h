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

// How a renderer's listing ended when it gave no device. A GPU API is
// listed in a process of its own, where a driver may hang or crash: that is
// a fault of the driver, unlike an API that answers it has no device.
enum class ListingEnd {
    answered,  // the renderer answered: it has no device, for the reason given
    hung,      // no answer within the deadline: its process was killed
    failed,    // its process could not start, died, or gave no answer that could be read
    stopped,   // a stop request (Ctrl-C, SIGTERM) cut the listing short
};

// As the device list's JSON says it.
inline const char* listing_end_name(ListingEnd end) {
    switch (end) {
        case ListingEnd::answered: return "answered";
        case ListingEnd::hung: return "hung";
        case ListingEnd::failed: return "failed";
        case ListingEnd::stopped: return "stopped";
    }
    return "failed";
}

// A renderer that has no device, and why.
struct ListingProblem {
    std::string renderer;
    std::string problem;
    ListingEnd end = ListingEnd::answered;
};

struct DeviceList {
    std::vector<DeviceListing> devices;
    std::vector<ListingProblem> problems;
};

}  // namespace artifact_scan
