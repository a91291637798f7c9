// SPDX-License-Identifier: MIT
// Listing the devices in a process of its own, for the supervisor.

#include "stress/listing_process.h"

#include <nlohmann/json.hpp>

#include "platform/child_process.h"

namespace artifact_scan {

namespace {

std::string text_of(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : ""; }

}  // namespace

DeviceList list_devices_in_a_process(double timeout_seconds) {
    DeviceList list;
    std::string error;
    auto child = ChildProcess::start(own_executable(), {"devices", "--json", "-"}, error);
    if (!child) {
        list.problems.push_back({"all", "cannot list the devices: " + error});
        return list;
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (child->read_ready(output)) {
        if (std::chrono::steady_clock::now() > deadline) {
            child->kill();
            child->wait(std::chrono::seconds(2));
            list.problems.push_back({"all", "listing the devices hung (a driver did not answer)"});
            return list;
        }
        ChildProcess::wait_for_output({child.get()}, std::chrono::milliseconds(100));
    }
    child->wait(std::chrono::seconds(2));
    try {
        const nlohmann::json listed = nlohmann::json::parse(output);
        for (const nlohmann::json& device : listed.at("devices")) {
            DeviceListing& entry = list.devices.emplace_back();
            entry.id = text_of(device.at("id"));
            entry.renderer = text_of(device.at("renderer"));
            entry.info.api = text_of(device.at("api"));
            entry.info.name = text_of(device.at("name"));
            entry.info.vendor = text_of(device.at("vendor"));
            entry.info.version = text_of(device.at("version"));
            entry.info.driver = text_of(device.at("driver"));
            entry.info.device = text_of(device.at("device"));
            entry.info.drm_device = text_of(device.at("drm_device"));
            entry.info.cpu_rasteriser = device.at("cpu_rasteriser").get<bool>();
            entry.problem = text_of(device.at("problem"));
        }
        for (const nlohmann::json& problem : listed.at("problems"))
            list.problems.push_back({text_of(problem.at("renderer")), text_of(problem.at("problem"))});
    } catch (const nlohmann::json::exception&) {
        list.problems.push_back({"all", "the device listing could not be read"});
    }
    return list;
}

}  // namespace artifact_scan
