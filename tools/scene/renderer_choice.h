// SPDX-License-Identifier: MIT
// The one place that knows the renderers: their names, the default, the
// devices each can draw on, and which backend and scene each makes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/renderer.h"
#include "scene/device_listing.h"
#include "scene/frame_scene.h"

namespace artifact_scan {

// A renderer and the scene a stress run draws on it. The scene draws
// through the renderer's backend, so it is declared last and goes first.
struct RenderSetup {
    std::unique_ptr<kiv::Renderer> renderer;
    std::unique_ptr<FrameScene> scene;
};

const char* default_renderer_name();
// The names this build offers, in the order --help lists them.
std::vector<std::string> renderer_names();
// The same, as "software, opengl, vulkan".
std::string renderer_list();

// Every device of every renderer this build has, renderer by renderer in
// the order of renderer_names(). Trying each device takes a moment: a GPU
// API makes a context on every device to ask its driver.
DeviceList list_devices();
// The same for one renderer of renderer_names(); for another name, no
// device and a problem that says so.
DeviceList list_renderer_devices(const std::string& renderer);
// Whether listing `renderer` calls into a driver, which may hang or crash
// the process that asks: true for the GPU APIs, false for the software
// renderer, which is our own code.
bool listing_calls_a_driver(const std::string& renderer);

// Whether `id` names a device the way ids do: a renderer name alone (the
// device that renderer chooses itself, as --renderer does) or a listed id
// such as "opengl:0". Whether that device exists shows when it is set up.
// False with a one-line reason otherwise.
bool valid_device_id(const std::string& id, std::string& error);

// Makes the renderer and scene of a device id (or renderer name); nothing,
// with a one-line reason in `error`, for an unknown id, a backend this build
// lacks, a device that does not exist or cannot draw, a size the backend
// cannot make or a scene it cannot draw.
std::optional<RenderSetup> make_render_setup(const std::string& id, unsigned width, unsigned height,
                                             std::string& error);

// Where a stress run gets its devices: the listing (for --device all) and
// the setup of each. The tool uses list_devices and make_render_setup;
// tests give devices of their own.
using RenderSetupMaker =
    std::function<std::optional<RenderSetup>(const std::string& id, unsigned width, unsigned height, std::string& error)>;
struct DeviceSource {
    std::function<DeviceList()> list = list_devices;
    RenderSetupMaker make = make_render_setup;
};

}  // namespace artifact_scan
