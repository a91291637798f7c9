// SPDX-License-Identifier: MIT
// Which devices a stress run drives, from --device or --renderer, and where each one's own
// heat map and saved frames go.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scene/renderer_choice.h"
#include "outcome/device_outcome.h"
#include "outcome/stress_settings.h"

namespace artifact_scan {

// One device a stress run drives, and where its own outputs go.
struct PlannedDevice {
    std::string id;
    std::string renderer;
    kiv::DeviceInfo listed;  // what the listing said of it, when it came from there
    std::string heatmap_path;
    std::string save_frames_folder;
    // Why it cannot be tested at all, known before the start: "gpus" on a
    // machine without a GPU stands for the devices that are not there.
    std::string problem;
};

// The devices of a run, in order: those --device names, every listed device
// for "all", every listed device that is not a CPU rasteriser for "gpus",
// or else the one --renderer chooses. One device keeps --heatmap and
// --save-frames as given; on several each gets its own, named after its id:
// "heat.png" becomes "heat-opengl-0.png", and the frames go into a folder
// per device inside the --save-frames folder. A GPU API whose listing hung
// or failed is planned for "all" and "gpus" as a device named after the
// renderer ("opengl") with that as its problem: not tested, never hidden.
// Nothing, with a one-line reason that carries the listing's problems, when
// "all" or "gpus" finds no device.
std::optional<std::vector<PlannedDevice>> plan_devices(const StressSettings& settings, const DeviceSource& source,
                                                       std::string& error);

// A device id as part of a file name: "opengl:0" gives "opengl-0".
std::string id_in_file_name(const std::string& id);

// "--device all" stands for the machine's GPUs as well as its CPU
// rasterisers, so a run of it in which no device turned out to be a GPU (a
// node without one, or whose GPU driver failed so that EGL fell back to
// llvmpipe) did not test what it was asked to: the one line that says so and
// names what it found instead ("--device all found no GPU, only CPU
// rasterisers: software, opengl:0"). Empty when a GPU was among the devices,
// and for a run that named its devices or renderer itself.
std::string no_gpu_found(const StressSettings& settings, const std::vector<DeviceOutcome>& outcomes);

}  // namespace artifact_scan
