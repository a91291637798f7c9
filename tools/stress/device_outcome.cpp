// What a device's run found, and the verdict it gives.

#include "stress/device_outcome.h"

#include "common/exit_status.h"

namespace artifact_scan {

const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::completed: return "completed";
        case RunEnd::interrupted: return "interrupted";
        case RunEnd::write_failed: return "write failed";
        case RunEnd::not_started: return "not started";
    }
    // With no default case, a compiler can warn about an enumerator left out above; a value
    // outside the enum ends here.
    return "completed";
}

Totals DeviceOutcome::totals() const {
    return {frames_scanned, gpu_errors.frames, gpu_errors.pixels, injected.frames, scanner_faults.count};
}

// Expects one call per bad frame, with that frame's whole pixel count: calls for frame 7 with 3
// pixels and frame 9 with 5 give 2 frames, 8 pixels and a first position in frame 7. The counts
// keep growing after the frame list is full.
void DeviceOutcome::add_gpu_error(std::uint64_t frame, std::uint64_t pixels, PixelPosition first) {
    ++gpu_errors.frames;
    gpu_errors.pixels += pixels;
    if (!gpu_errors.first) gpu_errors.first = FramePosition{frame, first};
    if (gpu_errors.first_frames.size() < first_frames_kept) gpu_errors.first_frames.push_back(frame);
}

// The count includes faults whose message is no longer kept, so use it, not the list's size, for
// the verdict.
void DeviceOutcome::add_scanner_fault(const std::string& message) {
    ++scanner_faults.count;
    if (scanner_faults.messages.size() < fault_messages_kept) scanner_faults.messages.push_back(message);
}

// The order of the tests is the ranking: findings outrank a failed start, so exit_error is
// returned only when both counts are zero.
int verdict_status(const Totals& totals, bool not_started) {
    if (totals.scanner_faults > 0) return exit_scanner_fault;
    if (totals.gpu_error_frames > 0) return exit_gpu_errors;
    if (not_started) return exit_error;
    return exit_clean;
}

int verdict_status(const DeviceOutcome& outcome) {
    return verdict_status(outcome.totals(), outcome.end == RunEnd::not_started);
}

std::string verdict_text(const DeviceOutcome& outcome) {
    if (outcome.end == RunEnd::not_started) return "not tested: " + outcome.start_error;
    const bool gpu = outcome.gpu_errors.frames > 0;
    if (outcome.scanner_faults.count > 0) return gpu ? "scanner fault and GPU errors" : "scanner fault";
    if (gpu) return "GPU errors found";
    if (outcome.injected.frames > 0) return "no GPU errors, every injected fault reported exactly";
    return "no GPU errors";
}

namespace {

// A single device gets its full verdict without its id; several are grouped by status, and none
// gives an empty text.
std::string devices_text(const std::vector<DeviceOutcome>& devices) {
    if (devices.size() == 1) return verdict_text(devices.front());
    const auto label = [](int status) {
        switch (status) {
            case exit_scanner_fault: return "scanner fault on ";
            case exit_gpu_errors: return "GPU errors on ";
            case exit_error: return "not tested: ";
            default: return "no GPU errors on ";
        }
    };
    std::string text;
    // A status missing from this list would drop its devices from the text. With b showing GPU
    // errors and a and c clean: "GPU errors on b; no GPU errors on a, c".
    for (const int status : verdicts_worst_first) {
        std::string ids;
        for (const DeviceOutcome& device : devices)
            if (verdict_status(device) == status) ids += (ids.empty() ? "" : ", ") + device.id;
        if (!ids.empty()) text += (text.empty() ? "" : "; ") + std::string(label(status)) + ids;
    }
    return text;
}

}  // namespace

RunVerdict run_verdict(const std::vector<DeviceOutcome>& devices, bool output_failed) {
    RunVerdict verdict;
    for (const DeviceOutcome& device : devices)
        verdict.exit_status = worse_status(verdict.exit_status, verdict_status(device));
    verdict.result = devices_text(devices);
    // Comes after the devices are combined, so it replaces even a scanner fault's status, while
    // the text still carries the findings.
    if (output_failed) {
        verdict.exit_status = exit_error;
        verdict.result = "an output could not be written; " + verdict.result;
    }
    return verdict;
}

}  // namespace artifact_scan
