// GPU sensors read from the kernel's hwmon files in sysfs.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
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

bool read_number(const std::string& path, double& value) {
    std::ifstream file(path);
    long long raw = 0;
    if (!(file >> raw)) return false;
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

}  // namespace

GpuSensors GpuSensors::for_drm_device(const std::string& drm_device, const std::string& system_root) {
    GpuSensors sensors;
    if (drm_device.empty()) return sensors;
    std::error_code error;
    const fs::path hwmon = device_folder(drm_device, system_root) / "hwmon";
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
            const auto known = std::find_if(sensors.sources_.begin(), sensors.sources_.end(),
                                            [&](const Source& source) { return source.reading.id == id; });
            if (known != sensors.sources_.end()) continue;  // a second hwmon folder naming the same sensor
            std::string label = first_line(monitor / (id + "_label"));
            label = label.empty() ? std::string(kind->label) + (channel == "1" ? "" : " " + channel)
                                  : std::string(kind->label) + " " + label;
            sensors.sources_.push_back({(monitor / file).string(), {id, label, kind->unit, 0}, kind->scale});
        }
    }
    return sensors;
}

std::vector<SensorReading> GpuSensors::sample() const {
    std::vector<SensorReading> readings;
    readings.reserve(sources_.size());
    for (const Source& source : sources_) {
        double raw = 0;
        if (!read_number(source.path, raw)) continue;
        SensorReading reading = source.reading;
        reading.value = raw * source.scale;
        readings.push_back(std::move(reading));
    }
    return readings;
}

}  // namespace artifact_scan
