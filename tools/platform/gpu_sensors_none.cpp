// SPDX-License-Identifier: MIT
// GPU sensors where the system offers none to read.

#include "platform/gpu_sensors.h"

namespace artifact_scan {

// Platforms without a hardware-monitoring interface the tool can read:
// Windows, the one other system the tool is built for. Its GPUs' sensors
// are behind each vendor's own API, which the tool does not use.
std::string platform_sensors_missing() { return "Windows offers no GPU sensors that artifact-scan reads"; }
std::unique_ptr<GpuSensorSource> hwmon_sensor_source(const std::string&, const std::string&) { return nullptr; }
std::unique_ptr<GpuSensorSource> nvml_sensor_source(const std::string&, const std::string&) { return nullptr; }
std::string pci_bus_id_of_drm_device(const std::string&, const std::string&) { return {}; }

}  // namespace artifact_scan
