// SPDX-License-Identifier: MIT
// Everything `artifact-scan stress` can be asked, as the command line fills it in: scan modes,
// devices, frame size, outputs and the findings --events keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outcome/clean_frame.h"
#include "platform/gpu_sensors.h"

namespace artifact_scan {

enum class ScanMode { sync, async, both };

const char* mode_name(ScanMode mode);
inline bool runs_sync(ScanMode mode) { return mode != ScanMode::async; }
inline bool runs_async(ScanMode mode) { return mode != ScanMode::sync; }

// The --device values that stand for several devices.
inline constexpr const char* every_device = "all";
inline constexpr const char* every_gpu = "gpus";

// The finding records --events keeps: GPU errors, scanner faults, injected
// faults. The start, status and end records are always written.
struct EventFindings {
    bool gpu = true;
    bool scanner = true;
    bool injected = true;
};

// Everything `artifact-scan stress` was asked to do. Output paths are empty
// when not asked for; "-" is stdout.
struct StressSettings {
    std::string plugin_path;
    std::string renderer;
    std::string host;  // the machine's name in the outputs; empty for its own name
    // The --device values as given: device ids, or one of every_device and
    // every_gpu; empty for the one device `renderer` chooses.
    std::vector<std::string> devices;
    unsigned width = 1280;
    unsigned height = 720;
    bool render_target = false;
    std::optional<std::uint64_t> frames;  // absent with only a duration
    std::optional<double> duration_seconds;
    ScanMode mode = ScanMode::both;
    bool fast_scan = false;
    double fault_rate = 0;
    std::uint32_t fault_pixels = 16;
    std::uint64_t seed = 1;
    double interval_seconds = 10;
    // A device that completes no frame for this long is hung. A minute: a
    // CPU rasteriser can stall for several seconds and draw a large frame
    // in two, and a GPU that is merely slow stays well inside it.
    double hang_timeout_seconds = 60;
    std::string log_path;
    std::string json_path;
    std::string events_path;
    EventFindings event_findings;
    std::string heatmap_path;
    std::string html_path;
    // Where sysfs is mounted, for the GPU sensors; tests point it at a tree of their own.
    std::string system_root = "/sys";
    // NVIDIA's management library, for the sensors of its GPUs; tests load a fake.
    std::string nvml_library = SensorPlaces{}.nvml_library;
    std::string prometheus_path;
    std::string save_frames_folder;
    // --golden: a trusted run's report, and the clean frames of it this run's
    // devices may be of the kind of (read before the run starts).
    std::string golden_report;
    std::vector<GoldenFrame> golden_frames;
    std::uint32_t save_limit = 10;
    bool save_injected = false;
    bool quiet = false;
};

// The ranges the stress command line holds its settings to. Whatever else
// takes settings in (a device process its job) holds them to the same, so
// that nothing runs what the command line would refuse: an interval of 0
// would close intervals without end.
inline constexpr double shortest_clock_seconds = 0.1;                // --interval, --hang-timeout
inline constexpr double longest_duration_seconds = 3650.0 * 86400;  // ten years
inline constexpr std::uint32_t most_saved_frames = 100000;          // --save-limit

// What in `settings` is outside those ranges, named by its option, or
// empty: the frame's sides (up to the largest texture side, and no more
// than `most_pixels` in all), the run's length, the clocks, the faults,
// the scan mode and the save limit.
std::string settings_out_of_range(const StressSettings& settings, std::size_t most_pixels);

}  // namespace artifact_scan
