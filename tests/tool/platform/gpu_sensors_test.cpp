// SPDX-License-Identifier: MIT
// GPU sensors read from a sysfs tree the test lays out the way the kernel's
// GPU drivers do: this machine has no GPU of its own to read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <utility>

#include "fake_sysfs.h"
#include "platform/gpu_sensors.h"

namespace {

namespace fs = std::filesystem;
using artifact_scan::GpuSensors;
using artifact_scan::SensorReading;

// Each test builds a sysfs tree in a folder of its own, hands its root to
// GpuSensors::for_drm_device and judges what sample() returns. Readings are looked up by id
// through this helper, so the order they come in does not matter, and a null result stands for a
// sensor left out of the sample. The pointer leads into the vector passed in, which has to outlive
// it. Whether files change before or after the GpuSensors is built matters: some tests change them
// in between, to show that files are read at each sample.
const SensorReading* find(const std::vector<SensorReading>& readings, const std::string& id) {
    for (const SensorReading& reading : readings)
        if (reading.id == id) return &reading;
    return nullptr;
}

TEST(GpuSensors, ReadsTemperaturesPowerClocksAndFansInTheirUnits) {
    const fs::path root = tool_test::fake_gpu_sysfs("sensors_units");
    // Three ways to name one device, its node's path, its card name and its major:minor numbers,
    // must all lead to the same sensors.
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
            // An assertion here, not an expectation, because the lines below dereference the
            // pointer.
            ASSERT_NE(reading, nullptr);
            EXPECT_EQ(reading->label, expected.label);
            EXPECT_EQ(reading->unit, expected.unit);
            EXPECT_DOUBLE_EQ(reading->value, expected.value);
        }
        // The six ids above are distinct and were all found, so a count of six leaves no room for
        // an extra reading.
        EXPECT_EQ(readings.size(), 6u) << "limits and voltages are not readings";
    }
}

TEST(GpuSensors, ASensorThatStopsAnsweringIsLeftOutOfTheSample) {
    const fs::path root = tool_test::fake_gpu_sysfs("sensors_gone");
    // Built while all the sensor files are still there, so the changes below hit sensors that were
    // already found.
    const GpuSensors sensors = GpuSensors::for_drm_device("card1", root.string());
    fs::remove(root / "class/drm/card1/device/hwmon/hwmon4/fan1_input");
    // The unnamed stream is closed at the end of the statement, so the file is already empty when
    // the sample is taken.
    std::ofstream(root / "class/drm/card1/device/hwmon/hwmon4/temp2_input", std::ios::trunc);  // empty: no value
    const std::vector<SensorReading> readings = sensors.sample();
    EXPECT_EQ(find(readings, "fan1"), nullptr);
    EXPECT_EQ(find(readings, "temp2"), nullptr);
    EXPECT_NE(find(readings, "temp1"), nullptr);
}

// amdgpu's busy files, beside hwmon in the device's folder: whole
// percentages read as they are, anything else left out, never charted as
// a wrong figure, and never costing the other sensors.
TEST(GpuSensors, ReadsHowBusyTheGpuAndItsMemoryAreFromTheDriversFiles) {
    // A row's file text; none: no such file; a folder in its place: a read
    // that fails, as in a GPU reset.
    const std::optional<std::string> no_file;
    // Only a marker to compare with: the set-up makes a folder for it and never writes this text
    // to a file.
    const std::optional<std::string> unreadable = "<a folder>";
    struct Case {
        const char* name;
        const char* device;
        std::optional<std::string> gpu;     // gpu_busy_percent
        std::optional<std::string> memory;  // mem_busy_percent
        // Zero and none differ: an idle GPU must give a reading of 0.0, while a refused text gives
        // no reading at all.
        std::optional<double> gpu_busy;     // the busy1 reading, none where left out
        std::optional<double> memory_busy;  // busy2
    };
    const Case cases[] = {
        {"an idle GPU without a memory file", "card1", "0", no_file, 0.0, std::nullopt},
        {"a GPU at work, by its DRM numbers", "226:1", "57", "12", 57.0, 12.0},
        {"a GPU flat out, by its device file", "/dev/dri/card1", "100", "100", 100.0, 100.0},
        {"a share above 100 leaves the other", "card1", "101", "40", std::nullopt, 40.0},
        {"a negative share", "card1", "-3", "0", std::nullopt, 0.0},
        {"words, not a number", "card1", "busy", no_file, std::nullopt, std::nullopt},
        {"a fraction", "card1", "57.5", no_file, std::nullopt, std::nullopt},
        {"a number with more after it", "card1", "57 60", "12x", std::nullopt, std::nullopt},
        {"an empty file", "card1", "", no_file, std::nullopt, std::nullopt},
        {"a file that cannot be read", "card1", unreadable, "30", std::nullopt, 30.0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Rows need a tree without the busy files of the row before: "a negative share" writes a
        // memory file of 0, and "words, not a number" after it expects no busy2.
        const fs::path root = tool_test::fake_gpu_sysfs("sensors_busy");
        for (const auto& [file, text] :
             {std::pair{"gpu_busy_percent", test.gpu}, std::pair{"mem_busy_percent", test.memory}}) {
            // Tested before the plain text case, or the marker would be written as a file's
            // content. A row without a file matches neither branch, so nothing is made.
            if (text == unreadable)
                fs::create_directories(root / "class/drm/card1/device" / file);
            else if (text)
                tool_test::write_busy_file(root, file, *text);
        }
        const GpuSensors sensors = GpuSensors::for_drm_device(test.device, root.string());
        ASSERT_FALSE(sensors.empty());
        const std::vector<SensorReading> readings = sensors.sample();
        for (const auto& [id, label, expected] : {std::tuple{"busy1", "GPU busy", test.gpu_busy},
                                                  std::tuple{"busy2", "memory busy", test.memory_busy}}) {
            SCOPED_TRACE(id);
            const SensorReading* reading = find(readings, id);
            // This asks whether a value is expected, not whether it is nonzero, so an expected 0.0
            // goes on to the checks below.
            if (!expected) {
                // The streamed value is evaluated only when the expectation fails, and then the
                // pointer is not null.
                EXPECT_EQ(reading, nullptr) << reading->value;
                continue;
            }
            ASSERT_NE(reading, nullptr);
            EXPECT_EQ(reading->label, label);
            EXPECT_EQ(reading->unit, "%");
            EXPECT_DOUBLE_EQ(reading->value, *expected);
        }
        // Counts readings that are present, whatever their value: the idle row gives 6 + 1 = 7,
        // the row at work 6 + 2 = 8.
        const std::size_t busy = (test.gpu_busy ? 1 : 0) + (test.memory_busy ? 1 : 0);
        EXPECT_EQ(readings.size(), 6 + busy) << "the hwmon sensors are all there beside them";
        ASSERT_NE(find(readings, "temp1"), nullptr);
        EXPECT_DOUBLE_EQ(find(readings, "temp1")->value, 61.0);
    }
}

// A GPU in reset refuses the read of its busy file for a while: those
// samples go without it, and the ones after have it again.
TEST(GpuSensors, ABusyFileThatCannotBeReadForAWhileAnswersAgainAfter) {
    const fs::path root = tool_test::fake_gpu_sysfs("sensors_busy_again");
    const fs::path file = root / "class/drm/card1/device/gpu_busy_percent";
    fs::create_directories(file);
    // The same object serves both samples, so a failed first read must not make it give up on the
    // file.
    const GpuSensors sensors = GpuSensors::for_drm_device("card1", root.string());
    // The sample is a temporary that ends with this statement, which is enough for a null check;
    // the later one is kept in a variable because its value is read.
    EXPECT_EQ(find(sensors.sample(), "busy1"), nullptr);
    // The folder has to go first, since a file cannot be written under a name a folder holds.
    fs::remove(file);
    tool_test::write_busy_file(root, "gpu_busy_percent", "64");
    const std::vector<SensorReading> readings = sensors.sample();
    ASSERT_NE(find(readings, "busy1"), nullptr);
    EXPECT_DOUBLE_EQ(find(readings, "busy1")->value, 64.0);
}

TEST(GpuSensors, DevicesWithoutSensorsHaveNone) {
    const fs::path root = tool_test::fake_gpu_sysfs("sensors_none");
    for (const std::string device : {"card0", "card7", "", "/dev/dri/renderD128"}) {
        SCOPED_TRACE(device);
        const GpuSensors sensors = GpuSensors::for_drm_device(device, root.string());
        EXPECT_TRUE(sensors.empty());
        // Sampling without any sensors is allowed and gives an empty list.
        EXPECT_TRUE(sensors.sample().empty());
        // The message repeats the device as the caller spelled it, path included; an empty name
        // gets wording of its own.
        EXPECT_EQ(sensors.missing(),
                  device.empty() ? "no DRM device to find hwmon sensors by" : "no hwmon sensors for " + device);
    }
}

}  // namespace
