// SPDX-License-Identifier: MIT
// Everything one device's run found, in totals and bounded lists that do not grow with its
// length, how the run ended, and the verdict and exit status that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/heat_map.h"
#include "image/pixel_position.h"
#include "image/rgba_image.h"
#include "kiv/renderer_backend.h"
#include "platform/gpu_sensors.h"
#include "outcome/bounded_series.h"
#include "outcome/clean_frame.h"

namespace artifact_scan {

// How many frame numbers and messages the bounded lists keep.
inline constexpr std::size_t first_frames_kept = 20;
inline constexpr std::size_t fault_messages_kept = 20;

struct FramePosition {
    std::uint64_t frame = 0;
    PixelPosition position;
};

// Frames whose read-back differed from what the scene and the injected
// faults should give: pixels the renderer drew or read back wrong.
struct GpuErrorTally {
    std::uint64_t frames = 0;
    std::uint64_t pixels = 0;  // per frame the most one read-back of it showed
    std::optional<FramePosition> first;
    std::vector<std::uint64_t> first_frames;  // at most first_frames_kept
};

struct InjectedTally {
    std::uint64_t frames = 0;
    std::uint64_t pixels = 0;
    std::uint64_t visible_pixels = 0;  // of those, the ones the scan's stride visits
};

// One scan path's results as the scanner reported them, beside what a
// correct scanner reports for the frames it really received.
struct PathTally {
    bool ran = false;
    std::uint64_t frames_with_artifacts = 0;
    std::int64_t total_artifacts = 0;  // sync: pixels; async: frames found
    std::int32_t max_artifacts = 0;
    std::optional<FramePosition> first;
    std::uint64_t expected_frames = 0;
    std::int64_t expected_total = 0;
    std::int32_t scanner_total = 0;  // the scanner's own total and maximum at the end
    std::int32_t scanner_max = 0;
};

struct ScannerFaultTally {
    std::uint64_t count = 0;
    std::vector<std::string> messages;  // the first fault_messages_kept, word for word
};

// Running totals at one moment, for the per-interval series and the status
// records.
struct Totals {
    std::uint64_t frames = 0;
    std::uint64_t gpu_error_frames = 0;
    std::uint64_t gpu_error_pixels = 0;
    std::uint64_t injected_frames = 0;
    std::uint64_t scanner_faults = 0;

    // Each count less `other`'s: what was added since `other` was taken.
    Totals minus(const Totals& other) const {
        return {frames - other.frames, gpu_error_frames - other.gpu_error_frames,
                gpu_error_pixels - other.gpu_error_pixels, injected_frames - other.injected_frames,
                scanner_faults - other.scanner_faults};
    }
};

// What happened in one interval of the run: the difference of the totals
// at its end and at its start.
struct IntervalStats {
    double end_seconds = 0;
    double seconds = 0;
    Totals added;
    std::vector<SensorReading> sensors;  // the device's sensors at the interval's end
};

// One frame kept as evidence: three PNG files in the --save-frames folder.
struct Evidence {
    std::uint64_t frame = 0;
    bool gpu_error = false;  // else saved for its injected faults
    const char* read_back = "";  // which read-back it is: "sync", "async" or "tool"
    std::uint64_t differing_pixels = 0;  // frame against the clean reference, every pixel
    std::uint64_t gpu_error_pixels = 0;
    std::string frame_file;
    std::string reference_file;
    std::string diff_file;
};

// How a device's run ended. The last three are the GPU's failures: the
// device stopped completing frames (hung), its process died (crashed), or
// the driver said the device or context is gone or broken (lost).
enum class RunEnd { completed, interrupted, write_failed, not_started, hung, crashed, lost };
// "completed", "interrupted", "write failed", "not started", "hung",
// "crashed" or "lost".
const char* run_end_name(RunEnd end);
inline bool is_device_failure(RunEnd end) { return end == RunEnd::hung || end == RunEnd::crashed || end == RunEnd::lost; }

// Where a hung, crashed or lost device was when it failed, and when. The
// times are seconds into the device's run, as its events count them (while
// starting, since its process started), and the same moments in UTC (ISO
// 8601 to the millisecond, "2025-07-03T08:54:09.125Z"), which kernel logs
// are matched against. A hang is detected a hang timeout after its last
// frame: that frame's time is when the device was last known sound.
struct DeviceFailure {
    std::uint64_t frame = 0;  // the frame it was drawing, reading back or judging (0: the reference)
    double seconds = 0;       // when the failure was detected
    bool starting = false;    // before its first frame was read back
    bool teardown = false;    // after its last frame was judged
    std::string detail;       // "SIGSEGV", "no frame for 60 s", the driver's reason
    std::optional<double> last_frame_seconds;  // its last completed frame (the reference counts); none while starting
    std::string last_frame_utc;                // empty with no frame
    std::string detected_utc;
};

// Everything one device's run found: the data the summary and the report
// are made from. It holds running totals and bounded lists only, the
// per-interval series too, so it grows neither with the frames nor with the
// run's length.
struct DeviceOutcome {
    std::string id;        // the device's id, as --device takes it
    std::string renderer;  // the --renderer name
    kiv::DeviceInfo device;
    // Why the device could not be tested, with RunEnd::not_started.
    std::string start_error;
    // Its own outputs, empty when not asked for.
    std::string heatmap_path;
    std::string save_frames_folder;
    std::uint64_t frames_scanned = 0;
    double elapsed_seconds = 0;
    RunEnd end = RunEnd::completed;
    int stop_signal = 0;  // with RunEnd::interrupted, the signal (0 for none)
    std::string write_error;  // with RunEnd::write_failed
    DeviceFailure failure;    // with RunEnd::hung, crashed and lost

    GpuErrorTally gpu_errors;
    InjectedTally injected;
    PathTally sync;
    PathTally async;
    int async_log_lines = -1;  // artifact lines in the host log; -1 without the async path
    ScannerFaultTally scanner_faults;
    BoundedSeries<IntervalStats> intervals;  // every interval, in at most series_point_bound points
    // Why the device has no sensors, decided where its sensors were looked
    // for (see sensors_missing_text); empty where it has some.
    std::string sensors_missing;
    std::vector<Evidence> evidence;

    // What every read-back is judged against: the device's own clean frame,
    // or the trusted run's picture under --golden.
    RgbaImage clean_frame;
    // The device's own clean frame's fingerprint and how it compares.
    CleanFrameCheck clean_check;
    std::optional<HeatMap> heat_map;

    Totals totals() const;
    // Counts a frame with GPU errors; `first` is its lowest wrong pixel.
    void add_gpu_error(std::uint64_t frame, std::uint64_t pixels, PixelPosition first);
    // Counts every fault; keeps the first messages word for word.
    void add_scanner_fault(const std::string& message);
};

// The exit status a device's outcome calls for: 3 for a scanner fault (with
// or without GPU failures), 1 for GPU errors or a device that hung, crashed
// or was lost, 2 for a device that could not be tested, 4 for a run
// interrupted before its end, else 0. Write errors are the command's to
// report.
int verdict_status(const DeviceOutcome& outcome);
// The same from a device's totals so far and how it ended (or not yet).
// `clean_frame_failed`: the clean frame itself shows the GPU wrong (see
// CleanFrameCheck::failed), a GPU error whatever the frames' totals say.
int verdict_status(const Totals& totals, bool not_started, bool device_failed = false, bool interrupted = false,
                   bool clean_frame_failed = false);
// One line on what the verdict means, for the summary and the report.
// `planned_seconds` (--duration), when given, says how far an interrupted
// run got. A device that drew on a CPU rasteriser (the software renderer,
// Mesa's llvmpipe or lavapipe) and found nothing wrong says "no GPU tested",
// never "no GPU errors"; its exit status stays 0, as the operator chose it.
std::string verdict_text(const DeviceOutcome& outcome, std::optional<double> planned_seconds = std::nullopt);
// Why the device's series hold no sensor reading, for the report and the
// summary; empty where one of its intervals holds one. The reason given where
// its sensors were looked for, else what is known: it was not tested, or no
// reading came back (a library that did not know the device, a process that
// failed before its sensors were looked for).
std::string sensors_missing_text(const DeviceOutcome& outcome);
// A length of time as people read it: "12 s", "5 min", "1 h", "2.5 d".
std::string time_text(double seconds);
// What a hung, crashed or lost device did, and when: "hung at frame 40 (no
// frame for 60 s); last frame done at 12.3 s, 2025-07-03T08:54:21.310Z,
// detected at 72.4 s, 2025-07-03T08:55:21.402Z".
std::string failure_text(const DeviceOutcome& outcome);

// The devices of a run compared by their clean frames, once every one has
// ended: each that has devices of its kind beside it gets its
// clean_check.peers, and one outside its kind's majority (or in a kind
// without one) fails its clean frame.
void compare_clean_frames_of_a_kind(std::vector<DeviceOutcome>& devices);

// The verdict of a run on these devices: the worst of theirs, or 2 when an
// output could not be written. The line says it: a device's own line on a
// run of one; on several, which devices got which verdict, worst first
// ("GPU errors on opengl:0; no GPU tested on software"). `no_gpu_found`, for
// a run asked to find the machine's GPUs that found none, makes it at least
// 2 and says so first: its CPU rasterisers' clean verdicts are no pass.
struct RunVerdict {
    int exit_status = 0;
    std::string result;
};
RunVerdict run_verdict(const std::vector<DeviceOutcome>& devices, bool output_failed,
                       std::optional<double> planned_seconds = std::nullopt, bool no_gpu_found = false);

}  // namespace artifact_scan
