// SPDX-License-Identifier: MIT
// Sensor readings in the JSON outputs: one sample's values, and the list of the sensors a
// run's samples hold.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "platform/gpu_sensors.h"
#include "outcome/device_outcome.h"

namespace artifact_scan {

// One sample as {"temp1": 61.0, "power1": 152.25, ...}.
nlohmann::ordered_json sensor_values_json(const std::vector<SensorReading>& readings);

// Every sensor the run's samples hold, in the order first seen, as
// [{"id": "temp1", "label": "temperature edge", "unit": "C"}, ...].
nlohmann::ordered_json sensor_list_json(const std::vector<IntervalStats>& intervals);

}  // namespace artifact_scan
