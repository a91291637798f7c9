// SPDX-License-Identifier: MIT
// A GPU's temperatures, power, clocks, fans and how busy it is, for the report's series, from
// sysfs or NVML, read on a thread of their own so that a sick driver never holds up the run.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace artifact_scan {

// One reading of a device's sensor.
struct SensorReading {
    std::string id;     // stable key for series and reports: "temp1", "power1", "freq1", "fan1", "busy1"
    std::string label;  // for people: "temperature edge", "power", "clock sclk", "fan 1", "GPU busy"
    // "C", "W", "MHz", "RPM", "%" (a fan's share of full speed, or of the
    // time the GPU, "busy1", or its memory, "busy2", was busy)
    std::string unit;
    double value = 0;
};

// Which GPU to read: its DRM device file ("/dev/dri/card0",
// "/dev/dri/renderD128"), its name ("card0") or its "major:minor" numbers,
// and its PCI bus id ("0000:65:00.0"), either of them empty where unknown.
struct SensorDevice {
    std::string drm_device;
    std::string pci_bus_id;
};

// Where sensors are looked for; tests point each at their own.
struct SensorPlaces {
    std::string system_root = "/sys";               // where sysfs is mounted
    std::string nvml_library = "libnvidia-ml.so.1";  // NVIDIA's management library
    // How long a sample waits for the sensors to answer.
    std::chrono::milliseconds time_box{200};
};

// One place a device's readings come from: hwmon files, a vendor's library.
// Its calls may block on a sick driver, so GpuSensors makes them on a
// thread of its own.
class GpuSensorSource {
public:
    virtual ~GpuSensorSource() = default;
    // Made once, before the first read: loading a library, finding the device.
    virtual void open() {}
    // Every sensor now; a sensor that cannot be read at the moment is left out.
    virtual std::vector<SensorReading> read() = 0;
};

// The hardware-monitoring sensors of a GPU: its temperatures, power draw,
// clocks and fans, from the kernel's hwmon files where its driver exposes
// them there (Linux's amdgpu, i915/xe, nouveau), with how busy the GPU and
// its memory are where the driver writes that beside them (amdgpu), else
// from NVIDIA's NVML library, loaded at run time, for the device at the
// same PCI bus id. What the platform or the driver does not expose is
// simply absent; a device without any has no sensors.
//
// The sensors are read on a thread of their own, and a sample waits for
// them at most `time_box`: a driver that hangs in a call costs the caller
// that once, and later samples come back empty at once until the call
// returns. Copies share the thread.
class GpuSensors {
public:
    GpuSensors() = default;

    static GpuSensors for_device(const SensorDevice& device, const SensorPlaces& places = {});
    // The sysfs sensors of a DRM device only.
    static GpuSensors for_drm_device(const std::string& drm_device, const std::string& system_root = "/sys");
    static GpuSensors for_source(std::unique_ptr<GpuSensorSource> source,
                                 std::chrono::milliseconds time_box = SensorPlaces{}.time_box);

    bool empty() const { return reader_ == nullptr; }
    // Why there are none, in a few words for the report: what for_device or
    // for_drm_device looked for and did not find ("no hwmon sensors for
    // card0, and no NVML library (libnvidia-ml.so.1) to ask about
    // 0000:65:00.0"), or the platform's platform_sensors_missing(). Empty
    // where there are sensors, or where nothing was looked for.
    const std::string& missing() const { return missing_; }
    // Reads every sensor now. A sensor that cannot be read at the moment
    // (the driver powered it down, the device went away, the call did not
    // come back in time) is left out.
    std::vector<SensorReading> sample() const;

private:
    class Reader;
    static GpuSensors none_because(std::string reason);
    std::shared_ptr<Reader> reader_;
    std::string missing_;
};

// The platform's sources (gpu_sensors_linux.cpp and gpu_sensors_nvml.cpp,
// or gpu_sensors_none.cpp): null where the device has none there.
// platform_sensors_missing() says why a platform has none for any device
// ("Windows offers no GPU sensors that artifact-scan reads"), and is empty
// where the sources are worth asking.
std::string platform_sensors_missing();
std::unique_ptr<GpuSensorSource> hwmon_sensor_source(const std::string& drm_device, const std::string& system_root);
std::unique_ptr<GpuSensorSource> nvml_sensor_source(const std::string& pci_bus_id, const std::string& library);
// The PCI bus id ("0000:65:00.0") of the GPU behind a DRM device, from
// sysfs; empty where it is not on PCI or not found.
std::string pci_bus_id_of_drm_device(const std::string& drm_device, const std::string& system_root);

}  // namespace artifact_scan
