// GPU sensors where the system offers none to read.

#include "platform/gpu_sensors.h"

namespace artifact_scan {

// Platforms without a hardware-monitoring interface the tool can read.
GpuSensors GpuSensors::for_drm_device(const std::string&, const std::string&) { return {}; }

std::vector<SensorReading> GpuSensors::sample() const { return {}; }

}  // namespace artifact_scan
