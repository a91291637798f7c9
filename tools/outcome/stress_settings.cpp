// SPDX-License-Identifier: MIT
// The stress run's settings and their defaults.

#include "outcome/stress_settings.h"

#include <cmath>
#include <cstdio>

#include "kiv/texture.h"

namespace artifact_scan {

namespace {

// Six significant digits without trailing zeros: 0.1 gives "0.1", and 315360000 gives
// "3.1536e+08".
std::string number_text(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Both bounds count as inside; NaN and the infinities do not.
bool within(double value, double lowest, double highest) {
    return std::isfinite(value) && value >= lowest && value <= highest;
}

}  // namespace

// Stops at the first setting out of range, so one message comes back even when several are wrong.
// The frame size goes first because the fault check further down relies on its pixel count.
std::string settings_out_of_range(const StressSettings& settings, std::size_t most_pixels) {
    const auto side = [](unsigned value) { return value >= 1 && value <= kiv::max_texture_dimension; };
    if (!side(settings.width) || !side(settings.height))
        return "--size " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
               " must have sides from 1 to " + std::to_string(kiv::max_texture_dimension);
    // Widening one side first makes the product a std::size_t; in 32-bit arithmetic 65536 x 65536
    // would wrap to 0 and pass the limit.
    const std::size_t pixels = std::size_t{settings.width} * settings.height;
    if (pixels > most_pixels)
        return "--size " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
               " has more than " + std::to_string(most_pixels) + " pixels";
    // Either limit is enough and both may be given; the checks below look only at those present.
    if (!settings.frames && !settings.duration_seconds) return "neither --frames nor --duration says when to stop";
    if (settings.frames && *settings.frames == 0) return "--frames must be at least 1";
    // within() accepts its lower bound, so a duration of exactly 0 has to be refused separately.
    if (settings.duration_seconds &&
        (!within(*settings.duration_seconds, 0, longest_duration_seconds) || *settings.duration_seconds == 0))
        return "--duration " + number_text(*settings.duration_seconds) + " s must be above 0 and at most 3650d";
    // Shared by both clocks; empty means in range. An interval of 0.05 gives "--interval 0.05 s
    // must be at least 0.1 s and at most 3650d".
    const auto clock = [](const char* option, double seconds) -> std::string {
        if (within(seconds, shortest_clock_seconds, longest_duration_seconds)) return {};
        return std::string(option) + " " + number_text(seconds) + " s must be at least " +
               number_text(shortest_clock_seconds) + " s and at most 3650d";
    };
    if (std::string problem = clock("--interval", settings.interval_seconds); !problem.empty()) return problem;
    if (std::string problem = clock("--hang-timeout", settings.hang_timeout_seconds); !problem.empty()) return problem;
    if (!within(settings.fault_rate, 0, 1))
        return "--fault-rate " + number_text(settings.fault_rate) + " must be a number from 0 to 1";
    // The upper bound depends on the frame: 1280 x 720 allows up to 921600. It applies even when
    // the fault rate is 0.
    if (settings.fault_pixels < 1 || settings.fault_pixels > pixels)
        return "--fault-pixels " + std::to_string(settings.fault_pixels) + " must be from 1 to the " +
               std::to_string(pixels) + " pixels of a frame";
    // An enum can hold a number that none of its enumerators has, for instance after a cast. The
    // message prints that number, since mode_name() would call it "both".
    if (settings.mode != ScanMode::sync && settings.mode != ScanMode::async && settings.mode != ScanMode::both)
        return "--mode " + std::to_string(static_cast<int>(settings.mode)) + " is not sync, async or both";
    // The limit is unsigned, so only its upper end needs checking; 0 is accepted.
    if (settings.save_limit > most_saved_frames)
        return "--save-limit " + std::to_string(settings.save_limit) + " must be from 0 to " +
               std::to_string(most_saved_frames);
    return {};
}

const char* mode_name(ScanMode mode) {
    switch (mode) {
        case ScanMode::sync: return "sync";
        case ScanMode::async: return "async";
        case ScanMode::both: return "both";
    }
    return "both";
}

}  // namespace artifact_scan
