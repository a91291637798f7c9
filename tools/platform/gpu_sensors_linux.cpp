// SPDX-License-Identifier: MIT
// GPU sensors read from the kernel's hwmon files in sysfs and the driver's
// busy files beside them, and the PCI address of a DRM device.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/gpu_sensors.h"

namespace artifact_scan {

namespace {

namespace fs = std::filesystem;

// The kinds of hwmon sensor a GPU burn-in wants, with the unit the kernel
// writes them in.
struct Kind {
    const char* prefix;   // "temp" for temp1_input, ...
    const char* label;    // how the reading is named without a label file
    const char* unit;
    double scale;         // from the file's unit to `unit`
};
constexpr Kind kinds[] = {
    {"temp", "temperature", "C", 1e-3},  // millidegrees Celsius
    {"power", "power", "W", 1e-6},       // microwatts
    {"freq", "clock", "MHz", 1e-6},      // hertz
    {"fan", "fan", "RPM", 1.0},
};

std::string first_line(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// The file's one integer. Anything else in it (a driver's error text, a
// half-written value) makes no reading rather than a wrong one.
bool read_number(const std::string& path, double& value) {
    std::ifstream file(path);
    long long raw = 0;
    if (!(file >> raw)) return false;
    file >> std::ws;
    if (!file.eof()) return false;
    value = static_cast<double>(raw);
    return true;
}

// "temp2_input" → kind "temp", channel "2"; power sensors report a running
// average where the driver has one, else the momentary value.
bool parse_input(const std::string& file_name, const Kind*& kind, std::string& channel, std::string& suffix) {
    for (const Kind& candidate : kinds) {
        const std::string prefix = candidate.prefix;
        if (file_name.rfind(prefix, 0) != 0) continue;
        const std::size_t underscore = file_name.find('_', prefix.size());
        if (underscore == std::string::npos || underscore == prefix.size()) continue;
        channel = file_name.substr(prefix.size(), underscore - prefix.size());
        if (!std::all_of(channel.begin(), channel.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        suffix = file_name.substr(underscore + 1);
        if (suffix != "input" && !(prefix == "power" && suffix == "average")) continue;
        kind = &candidate;
        return true;
    }
    return false;
}

// The sysfs folder of the DRM device, whichever way it was named.
fs::path device_folder(const std::string& drm_device, const fs::path& root) {
    const std::string name = fs::path(drm_device).filename().string();
    const bool numbers = name.find(':') != std::string::npos &&
                         std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == ':'; });
    if (numbers) return root / "dev" / "char" / name / "device";
    return root / "class" / "drm" / name / "device";
}

// How busy the GPU is has no hwmon file: amdgpu writes it beside them, in
// the DRM device's own folder, as a whole percentage of the time. i915,
// xe and nouveau have no such file; i915 and xe count their engines' time
// only through perf and per DRM client, which is no file to read.
struct BusyFile {
    const char* name;
    const char* id;
    const char* label;
};
constexpr BusyFile busy_files[] = {
    {"gpu_busy_percent", "busy1", "GPU busy"},
    {"mem_busy_percent", "busy2", "memory busy"},
};

// The readings of one device's hwmon and busy files.
class HwmonSource final : public GpuSensorSource {
public:
    struct File {
        std::string path;  // the file holding the raw value
        SensorReading reading;
        double scale;      // raw value × scale = value in `reading.unit`
        // A raw value outside these is no reading: a percentage above 100
        // is a driver's garbage, not a figure to chart.
        double lowest = -std::numeric_limits<double>::infinity();
        double highest = std::numeric_limits<double>::infinity();
    };
    explicit HwmonSource(std::vector<File> files) : files_(std::move(files)) {}

    std::vector<SensorReading> read() override {
        std::vector<SensorReading> readings;
        readings.reserve(files_.size());
        for (const File& file : files_) {
            double raw = 0;
            if (!read_number(file.path, raw) || raw < file.lowest || raw > file.highest) continue;
            SensorReading reading = file.reading;
            reading.value = raw * file.scale;
            readings.push_back(std::move(reading));
        }
        return readings;
    }

private:
    std::vector<File> files_;
};

}  // namespace

std::unique_ptr<GpuSensorSource> hwmon_sensor_source(const std::string& drm_device, const std::string& system_root) {
    if (drm_device.empty()) return nullptr;
    std::vector<HwmonSource::File> sources;
    std::error_code error;
    const fs::path device = device_folder(drm_device, system_root);
    const fs::path hwmon = device / "hwmon";
    std::vector<fs::path> monitors;
    for (const auto& entry : fs::directory_iterator(hwmon, error)) monitors.push_back(entry.path());
    std::sort(monitors.begin(), monitors.end());
    for (const fs::path& monitor : monitors) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(monitor, error)) files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            const Kind* kind = nullptr;
            std::string channel;
            std::string suffix;
            if (!parse_input(file, kind, channel, suffix)) continue;
            const std::string id = kind->prefix + channel;
            // A power sensor with both files: the average is steadier.
            if (suffix == "input" && std::find(files.begin(), files.end(), id + "_average") != files.end()) continue;
            const auto known = std::find_if(sources.begin(), sources.end(),
                                            [&](const HwmonSource::File& source) { return source.reading.id == id; });
            if (known != sources.end()) continue;  // a second hwmon folder naming the same sensor
            std::string label = first_line(monitor / (id + "_label"));
            label = label.empty() ? std::string(kind->label) + (channel == "1" ? "" : " " + channel)
                                  : std::string(kind->label) + " " + label;
            sources.push_back({(monitor / file).string(), {id, label, kind->unit, 0}, kind->scale});
        }
    }
    // Kept where the file is there, even if it cannot be read now: a GPU
    // in reset refuses the read, and answers again after.
    for (const BusyFile& busy : busy_files)
        if (fs::exists(device / busy.name, error))
            sources.push_back({(device / busy.name).string(), {busy.id, busy.label, "%", 0}, 1.0, 0, 100});
    if (sources.empty()) return nullptr;
    return std::make_unique<HwmonSource>(std::move(sources));
}

// hwmon and NVML are both worth asking on Linux; a device's own reason comes
// from what they did not find.
std::string platform_sensors_missing() { return {}; }

std::string pci_bus_id_of_drm_device(const std::string& drm_device, const std::string& system_root) {
    if (drm_device.empty()) return {};
    // The device link leads to the PCI function's folder, named by its
    // address: .../pci0000:00/0000:00:01.0/0000:65:00.0.
    std::error_code error;
    const fs::path folder = fs::canonical(device_folder(drm_device, system_root), error);
    if (error) return {};
    const std::string name = folder.filename().string();
    const auto hex = [&](std::size_t from, std::size_t count) {
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from),
                           name.begin() + static_cast<std::ptrdiff_t>(from + count),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    };
    // dddd:bb:dd.f
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.' || !hex(0, 4) || !hex(5, 2) ||
        !hex(8, 2) || !hex(11, 1))
        return {};
    return name;
}

}  // namespace artifact_scan
