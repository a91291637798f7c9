/*
 * Carries the options of one stress run as plain data with usable defaults, and turns the chosen
 * scan mode into the paths to run.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace artifact_scan {

enum class ScanMode { sync, async, both };

const char* mode_name(ScanMode mode);
// Each predicate excludes only the opposite mode, so both passes the two tests, as would a new
// enumerator until these are changed.
inline bool runs_sync(ScanMode mode) { return mode != ScanMode::async; }
inline bool runs_async(ScanMode mode) { return mode != ScanMode::sync; }

// Everything `artifact-scan stress` was asked to do.
struct StressSettings {
    std::string plugin_path;
    std::string renderer = "software";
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
    std::string log_path;
    std::string json_path;
    std::string heatmap_path;
    bool quiet = false;
};

}  // namespace artifact_scan
