// SPDX-License-Identifier: MIT
// Planning the devices a run drives, with their own outputs.

#include "outcome/device_plan.h"

#include <filesystem>

namespace artifact_scan {

std::string id_in_file_name(const std::string& id) {
    std::string name = id;
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            c = '-';
    return name;
}

std::string no_gpu_found(const StressSettings& settings, const std::vector<DeviceOutcome>& outcomes) {
    if (!(settings.devices.size() == 1 && settings.devices[0] == every_device)) return {};
    std::string cpus;
    for (const DeviceOutcome& outcome : outcomes) {
        // A device the listing or its start could not name (no API) is
        // not known to be a GPU; it is reported as not tested besides.
        if (!outcome.device.api.empty() && !outcome.device.cpu_rasteriser) return {};
        if (outcome.device.cpu_rasteriser) cpus += (cpus.empty() ? "" : ", ") + outcome.id;
    }
    return "--device all found no GPU" +
           (cpus.empty() ? std::string() : ", only CPU rasterisers: " + cpus + "; they test the tool, not graphics hardware");
}

std::optional<std::vector<PlannedDevice>> plan_devices(const StressSettings& settings, const DeviceSource& source,
                                                       std::string& error) {
    std::vector<PlannedDevice> devices;
    const bool every = settings.devices.size() == 1 && settings.devices[0] == every_device;
    const bool gpus = settings.devices.size() == 1 && settings.devices[0] == every_gpu;
    if (every || gpus) {
        const DeviceList list = source.list();
        for (const DeviceListing& listed : list.devices)
            if (every || !listed.info.cpu_rasteriser) devices.push_back({listed.id, listed.renderer, listed.info, {}, {}, {}});
        // A driver that hung or crashed while listing may stand for any
        // number of GPUs the run was asked to test: it is a device not
        // tested, which keeps the run from passing and says why. One the
        // stop request cut short is not: the run is being stopped anyway.
        for (const ListingProblem& problem : list.problems)
            if (problem.end == ListingEnd::hung || problem.end == ListingEnd::failed)
                devices.push_back({problem.renderer, problem.renderer, {}, {}, {}, problem.problem});
        if (devices.empty()) {
            std::string causes;
            for (const ListingProblem& problem : list.problems)
                causes += "; " + problem.renderer + ": " + problem.problem;
            error = gpus ? "--device gpus: no device here is a GPU (`artifact-scan devices` lists what there is)" + causes
                         : "--device all: this build finds no device" + causes;
            return std::nullopt;
        }
    } else if (settings.devices.empty()) {
        devices.push_back({settings.renderer, settings.renderer, {}, {}, {}, {}});
    } else {
        for (const std::string& id : settings.devices) devices.push_back({id, id.substr(0, id.find(':')), {}, {}, {}, {}});
    }

    const bool several = devices.size() > 1;
    for (PlannedDevice& device : devices) {
        if (!settings.heatmap_path.empty()) {
            std::filesystem::path path(settings.heatmap_path);
            if (several)
                path.replace_filename(path.stem().string() + "-" + id_in_file_name(device.id) + path.extension().string());
            device.heatmap_path = path.string();
        }
        if (!settings.save_frames_folder.empty())
            device.save_frames_folder =
                several ? (std::filesystem::path(settings.save_frames_folder) / id_in_file_name(device.id)).string()
                        : settings.save_frames_folder;
    }
    return devices;
}

}  // namespace artifact_scan
