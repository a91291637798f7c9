#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "heat_map.h"
#include "rgba_image.h"
#include "scan_expectation.h"

namespace artifact_scan {

// One scanned frame: what was injected and what each path reported.
struct FrameRecord {
    std::uint64_t frame = 0;
    std::uint32_t injected = 0;             // pixels changed
    ExpectedScan expected;                  // what the scan must see of them
    std::optional<std::int32_t> sync_count; // absent when the path did not run
    PixelPosition sync_position;
    std::optional<bool> async_found;        // absent until the next hand-over
    PixelPosition async_position;
};

struct FirstArtifact {
    std::uint64_t frame = 0;
    PixelPosition position;
};

// One path's results over the run, as the scanner reported them.
struct PathTotals {
    bool ran = false;
    std::uint64_t frames_with_artifacts = 0;
    std::int64_t total_artifacts = 0;  // sync: pixels; async: frames found
    std::int32_t max_artifacts = 0;
    std::optional<FirstArtifact> first;
    std::int64_t expected_total = 0;
    std::uint64_t expected_frames = 0;
    std::int32_t scanner_total = 0;  // the scanner's own total and maximum at the end
    std::int32_t scanner_max = 0;
};

struct StressOutcome {
    std::vector<FrameRecord> frames;
    PathTotals sync;
    PathTotals async;
    std::uint64_t injected_frames = 0;
    std::uint64_t injected_pixels = 0;
    int async_log_lines = -1;  // artifact lines in the host log; -1 without the async path
    std::uint64_t scanner_fault_count = 0;
    std::vector<std::string> scanner_faults;  // the first few, word for word
    double elapsed_seconds = 0;
    RgbaImage clean_frame;
    std::optional<HeatMap> heat_map;

    bool artifacts_found() const { return sync.frames_with_artifacts > 0 || async.frames_with_artifacts > 0; }
};

}  // namespace artifact_scan
