// SPDX-License-Identifier: MIT
// Sensor samples as JSON.

#include "outputs/sensor_json.h"

#include <algorithm>

namespace artifact_scan {

// Turns sensor readings into ordered JSON: an object of id to value for one sample, where a
// repeated id keeps the last value, and a run-wide array that describes each distinct id once.
nlohmann::ordered_json sensor_values_json(const std::vector<SensorReading>& readings) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const SensorReading& reading : readings) values[reading.id] = reading.value;
    return values;
}

nlohmann::ordered_json sensor_list_json(const std::vector<IntervalStats>& intervals) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::vector<std::string> seen;
    for (const IntervalStats& interval : intervals)
        for (const SensorReading& reading : interval.sensors) {
            // The first reading with an id settles its label and unit; later ones are skipped.
            if (std::find(seen.begin(), seen.end(), reading.id) != seen.end()) continue;
            seen.push_back(reading.id);
            list.push_back({{"id", reading.id}, {"label", reading.label}, {"unit", reading.unit}});
        }
    return list;
}

}  // namespace artifact_scan
