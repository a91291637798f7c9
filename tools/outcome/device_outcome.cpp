// SPDX-License-Identifier: MIT
// What a device's run found, and the verdict it gives.

#include "outcome/device_outcome.h"

#include <cstdio>

#include "common/exit_status.h"

namespace artifact_scan {

// Turns what was tallied on each device into an exit status and a line of text, then folds several
// devices into one run verdict. add_gpu_error and add_scanner_fault fill the tallies;
// verdict_status, verdict_text and verdict_group each read them again together with `end` and
// `clean_check`. Each of the three holds its own order of precedence, so a new RunEnd or a changed
// ranking has to be carried through all of them. compare_clean_frames_of_a_kind must run before
// run_verdict, because the peers it fills in can fail a device's clean frame.
const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::completed: return "completed";
        case RunEnd::interrupted: return "interrupted";
        case RunEnd::write_failed: return "write failed";
        case RunEnd::not_started: return "not started";
        case RunEnd::hung: return "hung";
        case RunEnd::crashed: return "crashed";
        case RunEnd::lost: return "lost";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // still warn when a new enumerator has no name.
    return "completed";
}

Totals DeviceOutcome::totals() const {
    // Filled by position, and every field is the same integer type: swapping two would compile and
    // silently mislabel the counts.
    return {frames_scanned, gpu_errors.frames, gpu_errors.pixels, injected.frames, scanner_faults.count};
}

void DeviceOutcome::add_gpu_error(std::uint64_t frame, std::uint64_t pixels, PixelPosition first) {
    ++gpu_errors.frames;
    gpu_errors.pixels += pixels;
    // Set by the first call only, so it is the earliest frame as long as frames are added in
    // order.
    if (!gpu_errors.first) gpu_errors.first = FramePosition{frame, first};
    // Only the list is capped: after 25 bad frames `frames` is 25 while the list holds the first
    // 20.
    if (gpu_errors.first_frames.size() < first_frames_kept) gpu_errors.first_frames.push_back(frame);
}

void DeviceOutcome::add_scanner_fault(const std::string& message) {
    // Counted before the cap is looked at, as the verdicts test the count and not the messages
    // kept.
    ++scanner_faults.count;
    if (scanner_faults.messages.size() < fault_messages_kept) scanner_faults.messages.push_back(message);
}

int verdict_status(const Totals& totals, bool not_started, bool device_failed, bool interrupted,
                   bool clean_frame_failed) {
    // The order of these tests is the precedence: an interrupted run with one GPU error frame
    // gives exit_gpu_errors, and a scanner fault outranks even a hung device.
    if (totals.scanner_faults > 0) return exit_scanner_fault;
    if (totals.gpu_error_frames > 0 || device_failed || clean_frame_failed) return exit_gpu_errors;
    if (not_started) return exit_error;
    if (interrupted) return exit_incomplete;
    // A run that ended in write_failed also gets here when nothing else was found; run_verdict
    // takes the write error through `output_failed`.
    return exit_clean;
}

std::string sensors_missing_text(const DeviceOutcome& outcome) {
    const std::vector<IntervalStats>& intervals = outcome.intervals;
    // One reading in one interval is enough to return empty, even if sensors_missing holds a
    // reason.
    for (const IntervalStats& interval : intervals)
        if (!interval.sensors.empty()) return {};
    if (!outcome.sensors_missing.empty()) return outcome.sensors_missing;
    if (outcome.end == RunEnd::not_started) return "the device was not tested";
    return "no sensor reading came back during the run";
}

std::string time_text(double seconds) {
    // Largest unit first, as the first one that fits is used: 5400 s skips days and gives "1.5 h".
    const struct {
        double seconds;
        const char* unit;
    } units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}};
    char text[32];
    for (const auto& unit : units)
        if (seconds >= unit.seconds) {
            // Three significant digits without trailing zeros: 300 s gives "5 min", 90000 s gives
            // "1.04 d", and 3599 s rounds to "60 min".
            std::snprintf(text, sizeof text, "%.3g %s", seconds / unit.seconds, unit.unit);
            return text;
        }
    std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

int verdict_status(const DeviceOutcome& outcome) {
    return verdict_status(outcome.totals(), outcome.end == RunEnd::not_started, is_device_failure(outcome.end),
                          outcome.end == RunEnd::interrupted, outcome.clean_check.failed());
}

std::string failure_text(const DeviceOutcome& outcome) {
    const DeviceFailure& failure = outcome.failure;
    // Any end other than hung or crashed reads as "device lost", so callers check
    // is_device_failure first.
    const char* kind = outcome.end == RunEnd::hung ? "hung" : outcome.end == RunEnd::crashed ? "crashed" : "device lost";
    // The longest text, teardown with a 20-digit frame number, takes 46 bytes with its terminator.
    char where[96];
    if (failure.starting)
        std::snprintf(where, sizeof where, " while starting");
    else if (failure.teardown)
        std::snprintf(where, sizeof where, " at teardown after frame %llu", static_cast<unsigned long long>(failure.frame));
    else
        std::snprintf(where, sizeof where, " at frame %llu", static_cast<unsigned long long>(failure.frame));
    // Both times: a hang is seen a hang timeout after the device was last
    // known sound, and the UTC is what a kernel log is searched by.
    const auto at = [](double seconds, const std::string& utc) {
        char text[48];
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return std::string(text) + (utc.empty() ? "" : ", " + utc);
    };
    std::string when;
    if (failure.last_frame_seconds) when = "; last frame done at " + at(*failure.last_frame_seconds, failure.last_frame_utc);
    // Without a completed frame this opens the clause itself: "crashed while starting; detected at
    // 3.2 s".
    when += (when.empty() ? "; detected at " : ", detected at ") + at(failure.seconds, failure.detected_utc);
    return kind + std::string(where) + (failure.detail.empty() ? "" : " (" + failure.detail + ")") + when;
}

namespace {

// A clean run on a CPU rasteriser proves the tool and the scanner, never a
// GPU: an operator signing off hardware must not read it as a pass for one.
std::string no_gpu_tested_text(const DeviceOutcome& outcome, bool injected) {
    std::string text = outcome.renderer == "software"
                           ? "no GPU tested: the software self-test tests the tool, not a GPU; no wrong frames"
                           : "no GPU tested: a CPU rasteriser drew the frames, not a GPU; no wrong frames";
    return injected ? text + ", every injected fault reported exactly" : text;
}

}  // namespace

std::string verdict_text(const DeviceOutcome& outcome, std::optional<double> planned_seconds) {
    if (outcome.end == RunEnd::not_started) return "not tested: " + outcome.start_error;
    // The clean frame's own failures count as GPU errors with the frames'.
    const std::string clean_frame_problem = outcome.clean_check.problem();
    const bool gpu = outcome.gpu_errors.frames > 0 || !clean_frame_problem.empty();
    // An interruption is the headline only when nothing worse was found; otherwise the tests below
    // word the scanner fault or GPU errors.
    if (outcome.end == RunEnd::interrupted && outcome.scanner_faults.count == 0 && !gpu) {
        std::string text = "incomplete: interrupted after " + time_text(outcome.elapsed_seconds);
        if (planned_seconds) text += " of " + time_text(*planned_seconds);
        if (!outcome.device.cpu_rasteriser)
            return text + " (" + std::to_string(outcome.frames_scanned) + " frames), no GPU errors in the frames scanned";
        return text + " (" + std::to_string(outcome.frames_scanned) +
               " frames), no wrong frames in those scanned; no GPU tested (a CPU rasteriser drew them)";
    }
    if (is_device_failure(outcome.end)) {
        const std::string failed = failure_text(outcome);
        // The failure is still spelled out after the scanner fault, but GPU errors are not
        // mentioned on this path.
        if (outcome.scanner_faults.count > 0) return "scanner fault; " + failed;
        return gpu ? failed + "; GPU errors found" : failed;
    }
    if (outcome.scanner_faults.count > 0) return gpu ? "scanner fault and GPU errors" : "scanner fault";
    // An empty problem here means the errors came from the frames' tally alone.
    if (gpu) return clean_frame_problem.empty() ? "GPU errors found" : "GPU errors found: " + clean_frame_problem;
    // No scanner fault was counted if control gets this far, which is what lets the texts below
    // say that injected faults were reported exactly.
    const bool injected = outcome.injected.frames > 0;
    if (outcome.device.cpu_rasteriser) return no_gpu_tested_text(outcome, injected);
    if (injected) return "no GPU errors, every injected fault reported exactly";
    return "no GPU errors";
}

namespace {

// The group a device's verdict puts it in on a run of several, worst first.
enum class VerdictGroup { scanner_fault, hung, crashed, lost, gpu_errors, not_tested, incomplete, no_gpu, clean };

// The first match wins, so each device lands in one group: a hung device with a scanner fault is
// listed under the scanner fault only.
VerdictGroup verdict_group(const DeviceOutcome& device) {
    if (device.scanner_faults.count > 0) return VerdictGroup::scanner_fault;
    if (device.end == RunEnd::hung) return VerdictGroup::hung;
    if (device.end == RunEnd::crashed) return VerdictGroup::crashed;
    if (device.end == RunEnd::lost) return VerdictGroup::lost;
    if (device.gpu_errors.frames > 0 || device.clean_check.failed()) return VerdictGroup::gpu_errors;
    if (device.end == RunEnd::not_started) return VerdictGroup::not_tested;
    if (device.end == RunEnd::interrupted) return VerdictGroup::incomplete;
    if (device.device.cpu_rasteriser) return VerdictGroup::no_gpu;
    return VerdictGroup::clean;
}

std::string devices_text(const std::vector<DeviceOutcome>& devices, std::optional<double> planned_seconds) {
    // A single device gets its full line with times and details; several get only their ids by
    // group.
    if (devices.size() == 1) return verdict_text(devices.front(), planned_seconds);
    // The table's order is the order of the text, and each VerdictGroup needs an entry, or its
    // devices would vanish from the line.
    const struct {
        VerdictGroup group;
        const char* label;
    } groups[] = {{VerdictGroup::scanner_fault, "scanner fault on "}, {VerdictGroup::hung, "hung: "},
                  {VerdictGroup::crashed, "crashed: "},            {VerdictGroup::lost, "device lost: "},
                  {VerdictGroup::gpu_errors, "GPU errors on "},     {VerdictGroup::not_tested, "not tested: "},
                  {VerdictGroup::incomplete, "interrupted: "},      {VerdictGroup::no_gpu, "no GPU tested on "},
                  {VerdictGroup::clean, "no GPU errors on "}};
    std::string text;
    for (const auto& group : groups) {
        std::string ids;
        // Devices keep their run order within a group: with a and b clean and c hung, the line is
        // "hung: c; no GPU errors on a, b".
        for (const DeviceOutcome& device : devices)
            if (verdict_group(device) == group.group) ids += (ids.empty() ? "" : ", ") + device.id;
        if (!ids.empty()) text += (text.empty() ? "" : "; ") + std::string(group.label) + ids;
    }
    return text;
}

}  // namespace

void compare_clean_frames_of_a_kind(std::vector<DeviceOutcome>& devices) {
    std::vector<const CleanFrameCheck*> checks;
    // These point into `devices`, which must not be resized before the comparison is done. One
    // entry per device, failed ones included, keeps the indexes aligned.
    for (const DeviceOutcome& device : devices) checks.push_back(&device.clean_check);
    const std::vector<std::optional<PeerComparison>> compared = compare_with_peers(checks);
    // Assigned even when there is no comparison, which clears an earlier result.
    for (std::size_t index = 0; index < devices.size(); ++index) devices[index].clean_check.peers = compared[index];
}

RunVerdict run_verdict(const std::vector<DeviceOutcome>& devices, bool output_failed,
                       std::optional<double> planned_seconds, bool no_gpu_found) {
    RunVerdict verdict;
    for (const DeviceOutcome& device : devices)
        verdict.exit_status = worse_status(verdict.exit_status, verdict_status(device));
    verdict.result = devices_text(devices, planned_seconds);
    if (no_gpu_found) {
        // Goes through worse_status so that a graver status already found on a CPU rasteriser is
        // not lost.
        verdict.exit_status = worse_status(verdict.exit_status, exit_error);
        verdict.result = "no GPU found; " + verdict.result;
    }
    if (output_failed) {
        // Overwrites the status outright, even a scanner fault's; the devices' verdicts survive in
        // the text behind the prefix.
        verdict.exit_status = exit_error;
        verdict.result = "an output could not be written; " + verdict.result;
    }
    return verdict;
}

}  // namespace artifact_scan
