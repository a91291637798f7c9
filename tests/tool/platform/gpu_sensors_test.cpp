// SPDX-License-Identifier: MIT
// GPU sensors read from a sysfs tree the test lays out the way the kernel's
// GPU drivers do: this machine has no GPU of its own to read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_sysfs.h"
#include "platform/gpu_sensors.h"

namespace {

namespace fs = std::filesystem;
using artifact_scan::GpuSensors;
using artifact_scan::SensorReading;

const SensorReading* find(const std::vector<SensorReading>& readings, const std::string& id) {
    for (const SensorReading& reading : readings)
        if (reading.id == id) return &reading;
    return nullptr;
}

TEST(GpuSensors, ReadsTemperaturesPowerClocksAndFansInTheirUnits) {
    const fs::path root = tool_test::fake_gpu_sysfs("sensors_units");
    for (const std::string device : {"/dev/dri/card1", "card1", "226:1"}) {
        SCOPED_TRACE(device);
        const GpuSensors sensors = GpuSensors::for_drm_device(device, root.string());
        ASSERT_FALSE(sensors.empty());
        const std::vector<SensorReading> readings = sensors.sample();
        struct Expected {
            const char* id;
            const char* label;
            const char* unit;
            double value;
        };
        for (const Expected& expected : {Expected{"temp1", "temperature edge", "C", 61.0},
                                         Expected{"temp2", "temperature junction", "C", 73.5},
                                         Expected{"temp3", "temperature 3", "C", 58.0},
                                         Expected{"power1", "power", "W", 152.25},  // the average, not the spike
                                         Expected{"freq1", "clock sclk", "MHz", 2105.0},
                                         Expected{"fan1", "fan", "RPM", 1450.0}}) {
            SCOPED_TRACE(expected.id);
            const SensorReading* reading = find(readings, expected.id);
            ASSERT_NE(reading, nullptr);
            EXPECT_EQ(reading->label, expected.label);
            EXPECT_EQ(reading->unit, expected.unit);
            EXPECT_DOUBLE_EQ(reading->value, expected.value);
        }
        EXPECT_EQ(readings.size(), 6u) << "limits and voltages are not readings";
    }
}

TEST(GpuSensors, ASensorThatStopsAnsweringIsLeftOutOfTheSample) {
    const fs::path root = tool_test::fake_gpu_sysfs("sensors_gone");
    const GpuSensors sensors = GpuSensors::for_drm_device("card1", root.string());
    fs::remove(root / "class/drm/card1/device/hwmon/hwmon4/fan1_input");
    std::ofstream(root / "class/drm/card1/device/hwmon/hwmon4/temp2_input", std::ios::trunc);  // empty: no value
    const std::vector<SensorReading> readings = sensors.sample();
    EXPECT_EQ(find(readings, "fan1"), nullptr);
    EXPECT_EQ(find(readings, "temp2"), nullptr);
    EXPECT_NE(find(readings, "temp1"), nullptr);
}

TEST(GpuSensors, DevicesWithoutSensorsHaveNone) {
    const fs::path root = tool_test::fake_gpu_sysfs("sensors_none");
    for (const std::string device : {"card0", "card7", "", "/dev/dri/renderD128"}) {
        SCOPED_TRACE(device);
        const GpuSensors sensors = GpuSensors::for_drm_device(device, root.string());
        EXPECT_TRUE(sensors.empty());
        EXPECT_TRUE(sensors.sample().empty());
        EXPECT_EQ(sensors.missing(),
                  device.empty() ? "no DRM device to find hwmon sensors by" : "no hwmon sensors for " + device);
    }
}

}  // namespace
