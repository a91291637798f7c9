// SPDX-License-Identifier: MIT
// NVIDIA GPUs' sensors through a stand-in for NVIDIA's library, found by
// the PCI address of the device, and a sensor that never answers, which
// must not hold up the caller or the run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "fake_sysfs.h"
#include "misbehaving_backend.h"
#include "platform/gpu_sensors.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using artifact_scan::GpuSensors;
using artifact_scan::SensorPlaces;
using artifact_scan::SensorReading;

// The hwmon-less card2 of NVIDIA's driver, at PCI address 0000:65:00.0,
// besides the fake tree's card1 with its hwmon sensors.
fs::path nvidia_sysfs(const std::string& name) { return tool_test::fake_nvidia_gpu_sysfs(name); }

SensorPlaces places(const fs::path& root, const char* library) {
    SensorPlaces where;
    where.system_root = root.string();
    where.nvml_library = library;
    where.time_box = std::chrono::milliseconds(100);
    return where;
}

// Joins the readings for failure messages and for searching. std::to_string prints six decimals,
// so 61 appears as "61.000000" and a search for "61" still finds it.
std::string shown(const std::vector<SensorReading>& readings) {
    std::string text;
    for (const SensorReading& reading : readings)
        text += reading.id + " (" + reading.label + ") " + std::to_string(reading.value) + " " + reading.unit + "; ";
    return text;
}

void expect_readings(const std::vector<SensorReading>& readings, const std::vector<SensorReading>& expected) {
    ASSERT_EQ(readings.size(), expected.size()) << shown(readings);
    for (std::size_t at = 0; at < expected.size(); ++at) {
        SCOPED_TRACE(expected[at].id);
        EXPECT_EQ(readings[at].id, expected[at].id);
        EXPECT_EQ(readings[at].label, expected[at].label);
        EXPECT_EQ(readings[at].unit, expected[at].unit);
        EXPECT_DOUBLE_EQ(readings[at].value, expected[at].value);
    }
}

// The page's chart of that id, legend and all; empty where it has none.
std::string chart_of(const std::string& page, const std::string& id) {
    const std::size_t start = page.find("<figure class=\"chart-figure\" id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    return page.substr(start, page.find("</figure>", start) - start);
}

TEST(NvmlSensors, ReadsTheGpuAtTheDevicesPciAddressInTheUnitsOfHwmon) {
    const fs::path root = nvidia_sysfs("nvml_answers");
    EXPECT_EQ(artifact_scan::pci_bus_id_of_drm_device("/dev/dri/card2", root.string()), "0000:65:00.0");
    struct Case {
        const char* name;
        artifact_scan::SensorDevice device;
    };
    const Case cases[] = {
        {"by its DRM device (OpenGL's EGL device)", {"/dev/dri/card2", ""}},
        {"by its DRM numbers (Vulkan's DRM properties)", {"226:2", ""}},
        {"by its PCI address (Vulkan's PCI bus info)", {"", "0000:65:00.0"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const GpuSensors sensors = GpuSensors::for_device(test.device, places(root, FAKE_NVML_ANSWERS));
        ASSERT_FALSE(sensors.empty());
        const std::vector<SensorReading> readings = sensors.sample();
        const std::vector<SensorReading> expected{{"temp1", "temperature gpu", "C", 67},
                                                  {"power1", "power", "W", 182.5},
                                                  {"freq1", "clock graphics", "MHz", 1830},
                                                  {"fan1", "fan", "%", 41},
                                                  {"busy1", "GPU busy", "%", 93},
                                                  {"busy2", "memory busy", "%", 27}};
        // The memory clock this board does not report is left out.
        expect_readings(readings, expected);
    }
}

// NVML's utilisation as the GPU's and its memory's busy shares, under the
// ids amdgpu's are read by; a share out of range, or a board that does not
// say, leaves it out and the other sensors as they were.
TEST(NvmlSensors, ReadsHowBusyTheGpuAndItsMemoryAreFromTheUtilisation) {
    const fs::path root = nvidia_sysfs("nvml_busy");
    struct Case {
        const char* name;
        const char* answer;  // what the fake's utilisation call says (KIV_FAKE_NVML_UTILISATION)
        std::optional<double> gpu_busy;     // the busy1 reading, none where left out
        std::optional<double> memory_busy;  // busy2
    };
    const Case cases[] = {
        {"an idle GPU", "0,0", 0.0, 0.0},
        {"a GPU at work", "57,12", 57.0, 12.0},
        {"a GPU and its memory flat out", "100,100", 100.0, 100.0},
        {"a GPU share above 100 leaves the memory's", "101,40", std::nullopt, 40.0},
        {"a memory share above 100 leaves the GPU's", "64,4000000000", 64.0, std::nullopt},
        {"a board that does not say", "fails", std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const kiv_test::ScopedEnvironment answer("KIV_FAKE_NVML_UTILISATION", test.answer);
        const GpuSensors sensors = GpuSensors::for_device({"card2", ""}, places(root, FAKE_NVML_ANSWERS));
        ASSERT_FALSE(sensors.empty());
        std::vector<SensorReading> expected{{"temp1", "temperature gpu", "C", 67},
                                            {"power1", "power", "W", 182.5},
                                            {"freq1", "clock graphics", "MHz", 1830},
                                            {"fan1", "fan", "%", 41}};
        if (test.gpu_busy) expected.push_back({"busy1", "GPU busy", "%", *test.gpu_busy});
        if (test.memory_busy) expected.push_back({"busy2", "memory busy", "%", *test.memory_busy});
        expect_readings(sensors.sample(), expected);
    }
}

TEST(NvmlSensors, WhereNvidiasLibraryCannotTellThereAreNoReadings) {
    const fs::path root = nvidia_sysfs("nvml_none");
    struct Case {
        const char* name;
        artifact_scan::SensorDevice device;
        const char* library;
        bool sensors;  // whether a source was set up at all
        std::string missing;  // why not, where not
    };
    const std::string no_library = "/nonexistent/libnvidia-ml.so.1";
    const Case cases[] = {
        {"no NVIDIA driver installed", {"card2", ""}, no_library.c_str(), false,
         "no hwmon sensors for card2, and no NVML library (" + no_library + ") to ask about 0000:65:00.0"},
        {"a library that is not NVML", {"card2", ""}, MISCOUNTING_PLUGIN, false,
         std::string("no hwmon sensors for card2, and no NVML library (") + MISCOUNTING_PLUGIN +
             ") to ask about 0000:65:00.0"},
        {"no DRM device, and no NVIDIA driver", {"", "0000:17:00.0"}, no_library.c_str(), false,
         "no DRM device to find hwmon sensors by, and no NVML library (" + no_library + ") to ask about 0000:17:00.0"},
        {"a driver that fails to start", {"card2", ""}, FAKE_NVML_FAILS, true, ""},
        {"another GPU than NVML knows", {"", "0000:17:00.0"}, FAKE_NVML_ANSWERS, true, ""},
        {"a device not on PCI", {"card0", ""}, FAKE_NVML_ANSWERS, false,
         "no hwmon sensors for card0, and no PCI address to find it by in NVML"},
        {"a device the driver names in no way", {"", ""}, FAKE_NVML_ANSWERS, false,
         "no DRM device or PCI address to find its sensors by"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const GpuSensors sensors = GpuSensors::for_device(test.device, places(root, test.library));
        EXPECT_EQ(!sensors.empty(), test.sensors);
        EXPECT_EQ(sensors.missing(), test.missing);
        EXPECT_EQ(sensors.sample().size(), 0u);
    }
    // Where the kernel has the sensors, they come from its files.
    const auto readings = GpuSensors::for_device({"card1", ""}, places(root, FAKE_NVML_ANSWERS)).sample();
    EXPECT_NE(shown(readings).find("temp1 (temperature edge) 61"), std::string::npos) << shown(readings);
}

TEST(NvmlSensors, ADriverThatHangsInACallCostsTheCallerOneTimeBoxOnly) {
    const fs::path root = nvidia_sysfs("nvml_hangs");
    const GpuSensors sensors = GpuSensors::for_device({"card2", ""}, places(root, FAKE_NVML_HANGS));
    // The hang does not keep the source from being set up; it shows only in the samples.
    ASSERT_FALSE(sensors.empty());
    // The call never returns: each sample comes back, empty.
    for (int sample = 0; sample < 3; ++sample) EXPECT_TRUE(sensors.sample().empty());
    // ...and the sensors go away without waiting for it.
}

// A source that blocks in read() until let go, then answers.
class HeldSource final : public artifact_scan::GpuSensorSource {
public:
    // Held through a shared_ptr by both the test and the source, so a read() that is still waiting
    // keeps the mutex and the condition alive whichever side goes first.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    explicit HeldSource(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::vector<SensorReading> read() override {
        std::unique_lock lock(gate_->mutex);
        // The wait gives up the mutex, so the test can take it to open the gate. The predicate
        // covers spurious wake-ups and a gate opened before the wait began; as the gate is not
        // closed again, later reads return at once.
        gate_->opened.wait(lock, [&] { return gate_->open; });
        return {{"temp1", "temperature", "C", 50}};
    }

private:
    std::shared_ptr<Gate> gate_;
};

// The first sample runs out of its 20 ms while read() waits at the gate, and the second finds that
// call still out. Once the gate opens, the late call can end and a later sample gets its reading.
TEST(NvmlSensors, ACallThatComesBackLateLetsLaterSamplesAnswerAgain) {
    auto gate = std::make_shared<HeldSource::Gate>();
    const GpuSensors sensors =
        GpuSensors::for_source(std::make_unique<HeldSource>(gate), std::chrono::milliseconds(20));
    EXPECT_TRUE(sensors.sample().empty());
    EXPECT_TRUE(sensors.sample().empty()) << "a call still out is not waited for again";
    {
        // Setting the flag under the mutex keeps a reader from missing the notification between
        // testing the flag and going to sleep. The lock is released before notify_all, so the
        // woken reader can take it straight away.
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // Polled, because the late call ends in its own time: the first samples after the gate opens
    // may still be empty.
    EXPECT_TRUE(tool_test::wait_until([&] { return sensors.sample().size() == 1; })) << "the sensor answers again";
}

// A whole run on the card of NVIDIA's driver: its sensors' series in the
// report, or, with a driver that hangs, a run that ends as it should
// without them; and one on amdgpu's card, whose busy share comes from its
// own file beside hwmon. The page charts the busy shares apart from the
// fan's share of full speed, though both are in %.
TEST(NvmlSensors, ARunRecordsTheSeriesAndDoesNotStallOnASensor) {
    struct Case {
        const char* name;
        const char* drm_device;
        const char* library;
        const char* busy_file;  // card1's gpu_busy_percent, or none
        std::vector<std::string> sensor_ids;
        std::optional<double> gpu_busy;  // every sample's busy1
        const char* fan_duty;            // the label on the chart of fans in %, or none for no such chart
    };
    const Case cases[] = {
        {"a driver that answers", "/dev/dri/card2", FAKE_NVML_ANSWERS, nullptr,
         {"temp1", "power1", "freq1", "fan1", "busy1", "busy2"}, 93.0, "fan"},
        {"a driver that hangs", "/dev/dri/card2", FAKE_NVML_HANGS, nullptr, {}, std::nullopt, nullptr},
        {"amdgpu with its busy file", "/dev/dri/card1", FAKE_NVML_ANSWERS, "57",
         {"fan1", "freq1", "power1", "temp1", "temp2", "temp3", "busy1"}, 57.0, nullptr},
    };
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        const Case& test = cases[row];
        SCOPED_TRACE(test.name);
        const std::string folder = tool_test::scratch_folder("nvml_run_" + std::to_string(row));
        artifact_scan::StressSettings settings;
        settings.plugin_path = artifact_scan::default_plugin_path();
        settings.width = 32;
        settings.height = 16;
        settings.frames = 40;
        settings.interval_seconds = 0.005;
        settings.quiet = true;
        settings.json_path = folder + "report.json";
        settings.html_path = folder + "page.html";
        const fs::path root = nvidia_sysfs("nvml_run_sysfs_" + std::to_string(row));
        if (test.busy_file) tool_test::write_busy_file(root, "gpu_busy_percent", test.busy_file);
        settings.system_root = root.string();
        settings.nvml_library = test.library;
        const artifact_scan::DeviceSource devices = tool_test::misbehaving_devices({}, test.drm_device);
        const artifact_scan::StopRequest no_stop;
        testing::internal::CaptureStdout();
        const int status = artifact_scan::run_stress_command(settings, devices, no_stop);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0);
        const auto report = nlohmann::json::parse(tool_test::read_text(settings.json_path));
        const auto& device = report["devices"][0];
        EXPECT_EQ(device["run"]["frames_scanned"], 40);
        std::vector<std::string> ids;
        for (const auto& sensor : device["sensors"]) ids.push_back(sensor["id"]);
        EXPECT_EQ(ids, test.sensor_ids);
        std::size_t sampled = 0;
        for (const auto& interval : device["intervals"]) {
            if (!interval.contains("sensors")) continue;
            ++sampled;
            ASSERT_TRUE(test.gpu_busy) << interval;
            EXPECT_EQ(interval["sensors"]["busy1"], *test.gpu_busy) << interval;
        }
        EXPECT_EQ(sampled > 0, test.gpu_busy.has_value()) << device["intervals"];
        // Each chart's lines are named in its legend: GPU busy on the busy
        // chart only, the fan on the chart of fans.
        const std::string page = tool_test::read_text(settings.html_path);
        const std::string busy_chart = chart_of(page, "chart-busy-0");
        const std::string fan_duty_chart = chart_of(page, "chart-fan-duty-0");
        EXPECT_EQ(busy_chart.find(">GPU busy<") != std::string::npos, test.gpu_busy.has_value()) << busy_chart;
        EXPECT_EQ(fan_duty_chart.find("GPU busy"), std::string::npos) << fan_duty_chart;
        if (test.fan_duty)
            EXPECT_NE(fan_duty_chart.find(std::string(">") + test.fan_duty + "<"), std::string::npos) << fan_duty_chart;
        else
            EXPECT_EQ(fan_duty_chart, "");
    }
}

}  // namespace
