/*
 * Keeps the tally of a run on one device and turns it into a verdict. The add functions raise the
 * counters as errors come in, totals() copies the counters out, and the two verdict functions read
 * the finished tally, putting scanner faults ahead of GPU errors.
 */
#include "device_outcome.h"

#include "exit_status.h"

namespace artifact_scan {

const char* run_end_name(RunEnd end) {
    switch (end) {
        case RunEnd::completed: return "completed";
        case RunEnd::interrupted: return "interrupted";
        case RunEnd::write_failed: return "write failed";
    }
    return "completed";
}

Totals DeviceOutcome::totals() const {
    return {frames_scanned, gpu_errors.frames, gpu_errors.pixels, injected.frames, scanner_faults.count};
}

void DeviceOutcome::add_gpu_error(std::uint64_t frame, std::uint64_t pixels, PixelPosition first) {
    ++gpu_errors.frames;
    gpu_errors.pixels += pixels;
    // Set by the first call and left alone afterwards.
    if (!gpu_errors.first) gpu_errors.first = FramePosition{frame, first};
    // Only the list is capped; the counters above go on, so a long run cannot grow memory without
    // bound.
    if (gpu_errors.first_frames.size() < first_frames_kept) gpu_errors.first_frames.push_back(frame);
}

void DeviceOutcome::add_scanner_fault(const std::string& message) {
    ++scanner_faults.count;
    if (scanner_faults.messages.size() < fault_messages_kept) scanner_faults.messages.push_back(message);
}

int verdict_status(const DeviceOutcome& outcome) {
    // A faulty scanner decides the status even when GPU errors were counted too; only the text
    // names both.
    if (outcome.scanner_faults.count > 0) return exit_scanner_fault;
    if (outcome.gpu_errors.frames > 0) return exit_gpu_errors;
    return exit_clean;
}

std::string verdict_text(const DeviceOutcome& outcome) {
    const bool gpu = outcome.gpu_errors.frames > 0;
    if (outcome.scanner_faults.count > 0) return gpu ? "scanner fault and GPU errors" : "scanner fault";
    if (gpu) return "GPU errors found";
    if (outcome.injected.frames > 0) return "no GPU errors, every injected fault reported exactly";
    return "no GPU errors";
}

}  // namespace artifact_scan
