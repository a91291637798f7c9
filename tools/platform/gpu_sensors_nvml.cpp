// SPDX-License-Identifier: MIT
// GPU sensors of NVIDIA's driver, through its management library (NVML),
// loaded at run time: the tool neither needs it to build nor to run.

#include <dlfcn.h>

#include <cctype>

#include "platform/gpu_sensors.h"

namespace artifact_scan {

namespace {

// The few parts of NVML's C interface read here, as its header declares
// them: every call returns a status, 0 for success, and writes its answer
// through a pointer.
using NvmlReturn = int;
using NvmlDevice = struct NvmlDeviceOpaque*;
constexpr NvmlReturn nvml_success = 0;
constexpr int nvml_temperature_gpu = 0;  // the die's sensor
constexpr int nvml_clock_graphics = 0;
constexpr int nvml_clock_memory = 2;
// Shares of the last sample period (a sixth of a second to a second, by
// the board) in which a kernel ran, and in which memory was read or
// written, in whole percent.
struct NvmlUtilisation {
    unsigned gpu;
    unsigned memory;
};

struct NvmlCalls {
    NvmlReturn (*init)() = nullptr;
    NvmlReturn (*shutdown)() = nullptr;
    NvmlReturn (*handle_by_pci_bus_id)(const char*, NvmlDevice*) = nullptr;
    NvmlReturn (*temperature)(NvmlDevice, int, unsigned*) = nullptr;
    NvmlReturn (*power_usage)(NvmlDevice, unsigned*) = nullptr;   // milliwatts
    NvmlReturn (*clock_info)(NvmlDevice, int, unsigned*) = nullptr;  // MHz
    NvmlReturn (*fan_speed)(NvmlDevice, unsigned*) = nullptr;     // % of full speed
    NvmlReturn (*utilisation)(NvmlDevice, NvmlUtilisation*) = nullptr;
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

class NvmlSource final : public GpuSensorSource {
public:
    NvmlSource(void* library, const NvmlCalls& calls, std::string pci_bus_id)
        : library_(library), calls_(calls), pci_bus_id_(std::move(pci_bus_id)) {}

    // The library stays loaded: NVML is not made to be unloaded, and it is
    // loaded once a run.
    ~NvmlSource() override {
        if (initialised_) calls_.shutdown();
    }

    void open() override {
        initialised_ = calls_.init() == nvml_success;
        // NVML writes the domain with eight digits; it reads either form.
        std::string id = pci_bus_id_;
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        found_ = initialised_ && calls_.handle_by_pci_bus_id(id.c_str(), &device_) == nvml_success;
    }

    std::vector<SensorReading> read() override {
        std::vector<SensorReading> readings;
        if (!found_) return readings;
        unsigned value = 0;
        if (calls_.temperature(device_, nvml_temperature_gpu, &value) == nvml_success)
            readings.push_back({"temp1", "temperature gpu", "C", static_cast<double>(value)});
        if (calls_.power_usage(device_, &value) == nvml_success)
            readings.push_back({"power1", "power", "W", value / 1000.0});
        if (calls_.clock_info(device_, nvml_clock_graphics, &value) == nvml_success)
            readings.push_back({"freq1", "clock graphics", "MHz", static_cast<double>(value)});
        if (calls_.clock_info(device_, nvml_clock_memory, &value) == nvml_success)
            readings.push_back({"freq2", "clock memory", "MHz", static_cast<double>(value)});
        if (calls_.fan_speed(device_, &value) == nvml_success)
            readings.push_back({"fan1", "fan", "%", static_cast<double>(value)});
        // The ids and labels of amdgpu's busy files, so that a fleet's
        // series line up; a share above 100 is no reading.
        NvmlUtilisation busy{};
        if (calls_.utilisation(device_, &busy) == nvml_success) {
            if (busy.gpu <= 100) readings.push_back({"busy1", "GPU busy", "%", static_cast<double>(busy.gpu)});
            if (busy.memory <= 100)
                readings.push_back({"busy2", "memory busy", "%", static_cast<double>(busy.memory)});
        }
        return readings;
    }

private:
    void* library_;
    NvmlCalls calls_;
    std::string pci_bus_id_;
    bool initialised_ = false;
    bool found_ = false;
    NvmlDevice device_ = nullptr;
};

}  // namespace

std::unique_ptr<GpuSensorSource> nvml_sensor_source(const std::string& pci_bus_id, const std::string& library) {
    if (pci_bus_id.empty() || library.empty()) return nullptr;
    void* loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) return nullptr;  // no NVIDIA driver here
    NvmlCalls calls;
    if (!find(loaded, "nvmlInit_v2", calls.init) || !find(loaded, "nvmlShutdown", calls.shutdown) ||
        !find(loaded, "nvmlDeviceGetHandleByPciBusId_v2", calls.handle_by_pci_bus_id) ||
        !find(loaded, "nvmlDeviceGetTemperature", calls.temperature) ||
        !find(loaded, "nvmlDeviceGetPowerUsage", calls.power_usage) ||
        !find(loaded, "nvmlDeviceGetClockInfo", calls.clock_info) ||
        !find(loaded, "nvmlDeviceGetFanSpeed", calls.fan_speed) ||
        !find(loaded, "nvmlDeviceGetUtilizationRates", calls.utilisation)) {
        dlclose(loaded);
        return nullptr;
    }
    return std::make_unique<NvmlSource>(loaded, calls, pci_bus_id);
}

}  // namespace artifact_scan
