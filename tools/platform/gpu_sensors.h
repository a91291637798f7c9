#pragma once

#include <string>
#include <vector>

namespace artifact_scan {

// One reading of a device's sensor.
struct SensorReading {
    std::string id;     // stable key for series and reports: "temp1", "power1", "freq1", "fan1"
    std::string label;  // for people: "temperature edge", "power", "clock sclk", "fan 1"
    std::string unit;   // "C", "W", "MHz", "RPM"
    double value = 0;
};

// The hardware-monitoring sensors of the GPU behind a DRM device: its
// temperatures, power draw, clocks and fans, as the kernel's drivers expose
// them (on Linux through hwmon in sysfs). What the platform or the driver
// does not expose is simply absent; a device without any has no sensors.
class GpuSensors {
public:
    GpuSensors() = default;

    // The sensors of the DRM device `drm_device`: its device file
    // ("/dev/dri/card0", "/dev/dri/renderD128"), its name ("card0") or its
    // "major:minor" numbers. `system_root` is where sysfs is mounted; tests
    // pass a folder of their own.
    static GpuSensors for_drm_device(const std::string& drm_device, const std::string& system_root = "/sys");

    bool empty() const { return sources_.empty(); }
    // Reads every sensor now. A sensor that cannot be read at the moment
    // (the driver powered it down, the device went away) is left out.
    std::vector<SensorReading> sample() const;

private:
    struct Source {
        std::string path;  // the file holding the raw value
        SensorReading reading;
        double scale;      // raw value × scale = value in `reading.unit`
    };
    std::vector<Source> sources_;
};

}  // namespace artifact_scan
