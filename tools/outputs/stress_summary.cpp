// SPDX-License-Identifier: MIT
// The summary printed when a stress run ends.

#include "outputs/stress_summary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/exit_status.h"
#include "common/safe_text.h"
#include "common/text_format.h"
#include "kiv/version.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "outcome/clean_frame.h"
#include "outputs/device_text.h"

namespace artifact_scan {

namespace {

// Writes the text a person reads at the end of a stress run. stress_summary() composes the whole:
// a heading, the part device_summary() makes for each device, the host and versions, a verdict per
// device when there are several, and the result line. The helpers append to one string passed by
// reference, mostly through row(), which keeps the columns aligned, so the order of calls is the
// order of the lines on the screen. Nothing is printed here; verdict_in_colour() answers for a
// given stream whether colour suits it, and stress_summary() takes that choice as a flag.
unsigned long long ull(std::uint64_t value) { return static_cast<unsigned long long>(value); }

std::string first_text(const std::optional<FramePosition>& first) {
    if (!first) return "none";
    return format("(%d, %d) in frame %llu", first->position.x, first->position.y, ull(first->frame));
}

// One row of the results table: a label, then a column per path that ran.
void row(std::string& text, const char* label, const std::vector<std::string>& cells) {
    // Two spaces and 24 columns of label put the first cell at column 27 and the second at column
    // 53. The widths pad but do not cut, so a longer cell pushes the ones after it to the right.
    text += format("  %-24s", label);
    // Device and host names come from drivers and the system: shown escaped.
    for (const auto& cell : cells) text += format("%-26s", printable_line(cell).c_str());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Added after the trimming, which could not reach the padding past a line break. The break
    // that ends the previous row stops the trimming, so it takes nothing from earlier rows.
    text += '\n';
}

// What the scanner's counts are held against: with no GPU errors every
// artifact a correct scanner reports is an injected fault; with them, the
// GPU errors (counted on their own line above) are among what it must report,
// and are not to read as expected.
const char* held_against(const DeviceOutcome& outcome) { return outcome.gpu_errors.frames == 0 ? "injected" : "present"; }

// The async path's artifact lines, or why a device that did not finish has
// no count of them.
std::string log_lines_text(const DeviceOutcome& outcome) {
    // A count of 0 is a real count and is printed as such; only a negative value means there is
    // none, and then the way the run ended supplies the reason.
    if (outcome.async_log_lines >= 0) return std::to_string(outcome.async_log_lines);
    switch (outcome.end) {
        case RunEnd::hung: return "not counted (the device hung)";
        case RunEnd::crashed: return "not counted (the device crashed)";
        case RunEnd::lost: return "not counted (the device was lost)";
        default: return "not counted (the run was cut short)";
    }
}

// `paths` and `names` are filled together, sync before async, so a column's heading and its values
// share an index. A path that did not run gets no column.
void path_table(std::string& text, const DeviceOutcome& outcome) {
    std::vector<const PathTally*> paths;
    std::vector<std::string> names;
    if (outcome.sync.ran) {
        paths.push_back(&outcome.sync);
        names.emplace_back("sync");
    }
    if (outcome.async.ran) {
        paths.push_back(&outcome.async);
        names.emplace_back("async (one hand-over later)");
    }
    // Calls `cell` once per path that ran and returns the texts in column order, so each row below
    // has as many cells as the heading row.
    auto cells = [&](auto cell) {
        std::vector<std::string> values;
        for (const PathTally* tally : paths) values.push_back(cell(*tally));
        return values;
    };
    const char* against = held_against(outcome);
    row(text, "", names);
    // With 3 frames injected, all found and no GPU errors, a cell reads "3 of 3 injected".
    row(text, "frames with artifacts", cells([&](const PathTally& t) {
            return format("%llu of %llu %s", ull(t.frames_with_artifacts), ull(t.expected_frames), against);
        }));
    row(text, "total artifacts", cells([&](const PathTally& t) {
            return format("%lld of %lld %s", static_cast<long long>(t.total_artifacts),
                          static_cast<long long>(t.expected_total), against);
        }));
    row(text, "maximum in a frame", cells([](const PathTally& t) { return std::to_string(t.max_artifacts); }));
    row(text, "first artifact", cells([](const PathTally& t) { return first_text(t.first); }));
    if (outcome.async.ran) {
        // The log lines belong to the async path alone. It is added last, so back() is its column
        // whether or not sync ran, and the sync cell stays blank. This holds only inside the test
        // for async.ran, which also ensures that the vector is not empty.
        std::vector<std::string> log_cells(paths.size());
        log_cells.back() = log_lines_text(outcome);
        row(text, "artifact lines in log", log_cells);
    }
    // The same condition makes held_against() say "present", so the note appears just when the
    // table uses that word.
    if (outcome.gpu_errors.frames > 0)
        text += "  (present: the injected faults and the GPU errors the scan visits; a correct scanner reports both)\n";
}

// The clean frame's fingerprint, and what it was checked against.
void clean_frame_rows(std::string& text, const CleanFrameCheck& check) {
    // No api means there is no clean frame to report, so no row is added. An api without a
    // fingerprint is a different case: the row then says what the problem was.
    if (check.kind.api.empty()) return;
    if (check.sha256.empty()) {
        row(text, "clean frame", {"none: " + check.problem()});
        return;
    }
    row(text, "clean frame", {"sha256 " + check.sha256});
    if (check.disagreeing_takes > 0)
        row(text, "", {format("taken at draw %u: the read-backs of the draw before disagreed (%llu pixels)", check.takes,
                              ull(check.disagreeing_pixels))});
    if (const auto& golden = check.golden) {
        std::string line = (golden->agrees ? "the same as the golden run's (host " : "differs from the golden run's (host ") +
                           golden->host + ")";
        // Where the pictures differ can be told only when a comparison was made and has a first
        // position; otherwise a differing fingerprint is all there is to report.
        if (!golden->agrees && golden->compared_pixels && golden->first)
            line += format(": %llu pixels, first at (%d, %d)", ull(golden->differing_pixels), golden->first->x,
                           golden->first->y);
        else if (!golden->agrees)
            line += ", which kept no picture to compare";
        row(text, "", {line});
    }
    if (const auto& peers = check.peers) {
        // The count of devices includes this one, hence the subtraction. With 4 devices of which 1
        // differs, `others` is 3 and `same` is 2, giving "the same as 2 of the 3 other devices".
        // The values are unsigned, so this relies on at least one device and on no more differing
        // than there are others.
        const unsigned others = peers->devices - 1;
        const unsigned same = others - peers->differing;
        const char* devices = others == 1 ? "device" : "devices";
        row(text, "", {!peers->agrees ? peer_text(*peers) + " in this run"
                       : same == others ? format("the same as the %u other %s of its kind in this run", others, devices)
                                        : format("the same as %u of the %u other %s of its kind in this run", same, others,
                                                 devices)});
    }
    if (check.fresh_surfaces > 0)
        row(text, "", {format("%llu %s drawn again into a fresh surface, judged alike", ull(check.fresh_surfaces),
                              check.fresh_surfaces == 1 ? "frame" : "frames")});
    if (!check.file.empty()) row(text, "", {"saved as " + check.file});
}

// Bold green only for a pass on GPUs: a clean run on a CPU rasteriser tested
// no graphics hardware, and reads as a caution like an incomplete run or a
// device not tested; red for what is wrong with a GPU or the scanner.
const char* verdict_colour(const RunVerdict& verdict, const std::vector<DeviceOutcome>& devices) {
    constexpr const char* green = "\x1b[1;32m";
    constexpr const char* yellow = "\x1b[1;33m";
    constexpr const char* red = "\x1b[1;31m";
    // Tested before the rasteriser, so these two results are red whatever drew the frames.
    if (verdict.exit_status == exit_gpu_errors || verdict.exit_status == exit_scanner_fault) return red;
    // The test for an empty list matters: none_of() is true for an empty range, so a run without
    // devices would otherwise come out green.
    if (verdict.exit_status != exit_clean || devices.empty()) return yellow;
    // One CPU rasteriser among several devices is enough to turn a pass yellow.
    const bool on_gpus = std::none_of(devices.begin(), devices.end(),
                                      [](const DeviceOutcome& device) { return device.device.cpu_rasteriser; });
    return on_gpus ? green : yellow;
}

}  // namespace

// For 12 frames and 340 pixels, with frames 7, 9 and 15 listed, the line reads "GPU errors: 12
// frames, 340 pixels; first in frame 7 at (10, 20); frames 7, 9, 15, ... (the first 3 of 12)".
std::string gpu_errors_line(const GpuErrorTally& errors) {
    if (errors.frames == 0) return "GPU errors: none";
    std::string line = format("GPU errors: %llu frame%s, %llu pixel%s", ull(errors.frames), errors.frames == 1 ? "" : "s",
                              ull(errors.pixels), errors.pixels == 1 ? "" : "s");
    if (errors.first)
        line += format("; first in frame %llu at (%d, %d)", ull(errors.first->frame), errors.first->position.x,
                       errors.first->position.y);
    line += "; frame";
    // Singular or plural follows the number of frames listed, not the total number of frames with
    // errors.
    line += errors.first_frames.size() == 1 ? " " : "s ";
    for (std::size_t index = 0; index < errors.first_frames.size(); ++index)
        line += (index == 0 ? "" : ", ") + std::to_string(errors.first_frames[index]);
    // The list of frame numbers may be shorter than the count, and the reader must not take it for
    // complete.
    if (errors.frames > errors.first_frames.size())
        line += format(", ... (the first %zu of %llu)", errors.first_frames.size(), ull(errors.frames));
    return line;
}

std::string device_summary(const StressSettings& settings, const DeviceOutcome& outcome) {
    // Avoids a division by zero when no time was recorded; the "frames scanned" row still shows
    // the recorded time.
    const double seconds = outcome.elapsed_seconds > 0 ? outcome.elapsed_seconds : 1e-9;
    const double fps = static_cast<double>(outcome.frames_scanned) / seconds;
    // From the frame size asked for: every frame the device drew had it.
    const double megapixels = fps * static_cast<double>(settings.width) * static_cast<double>(settings.height) / 1e6;

    // A device that never started has no results, so this returns before any table is built. An
    // empty string is a valid answer here, and callers append it as it is.
    if (outcome.end == RunEnd::not_started) {
        // No device at all ("gpus" where there is no GPU) has nothing to
        // show but why, and the result line says that.
        if (outcome.renderer.empty()) return {};
        std::string text = "not tested: " + outcome.start_error + "\n";
        if (!outcome.device.api.empty()) row(text, "device", {device_text(outcome.device)});
        return text;
    }
    // The GPU errors come first, then why the run stopped early, if it did; the tables follow in
    // either case, as what was judged before the stop still counts.
    std::string text = gpu_errors_line(outcome.gpu_errors) + "\n";
    if (outcome.end == RunEnd::interrupted)
        text += outcome.stop_signal != 0
                    ? format("interrupted after %llu frames (signal %s)\n", ull(outcome.frames_scanned),
                             stop_signal_name(outcome.stop_signal))
                    : format("interrupted after %llu frames\n", ull(outcome.frames_scanned));
    if (outcome.end == RunEnd::write_failed)
        text += format("stopped after %llu frames: %s\n", ull(outcome.frames_scanned), outcome.write_error.c_str());
    if (is_device_failure(outcome.end))
        text += "GPU failure: " + failure_text(outcome) + "; what was judged before it is below\n";
    row(text, "device", {device_text(outcome.device)});
    if (outcome.device.cpu_rasteriser)
        text += "  warning: the frames were drawn by a CPU rasteriser, not by a GPU; this run does not test graphics hardware\n";
    if (const std::string missing = sensors_missing_text(outcome); !missing.empty())
        row(text, "sensors", {"none: " + missing});
    clean_frame_rows(text, outcome.clean_check);
    row(text, "frames scanned",
        {format("%llu (after the reference frame) in %.2f s", ull(outcome.frames_scanned), outcome.elapsed_seconds)});
    row(text, "throughput", {format("%.1f frames/s, %.1f megapixels/s", fps, megapixels)});
    row(text, "injected",
        {format("%llu frames, %llu pixels (rate %g, %u pixels a frame)", ull(outcome.injected.frames),
                ull(outcome.injected.pixels), settings.fault_rate, settings.fault_pixels)});
    text += '\n';
    path_table(text, outcome);
    text += '\n';
    row(text, "scanner faults", {std::to_string(outcome.scanner_faults.count)});
    for (const std::string& fault : outcome.scanner_faults.messages) text += "    " + printable_line(fault) + "\n";
    // The messages can be fewer than the faults: a count of 25 with 10 messages ends in "... and
    // 15 more". The comparison also keeps the unsigned subtraction from wrapping.
    if (outcome.scanner_faults.count > outcome.scanner_faults.messages.size())
        text += format("    ... and %llu more\n", ull(outcome.scanner_faults.count - outcome.scanner_faults.messages.size()));
    if (!outcome.evidence.empty())
        row(text, "frames saved", {format("%zu, in %s", outcome.evidence.size(), outcome.save_frames_folder.c_str())});
    return text;
}

std::string stress_summary(const StressSettings& settings, const RunIdentity& identity,
                           const std::vector<DeviceOutcome>& devices, const RunVerdict& verdict, bool coloured) {
    const char* surface = settings.render_target ? "render target" : "framebuffer";
    const char* stride = settings.fast_scan ? "fast" : "full";
    std::string text;
    // A single device needs no heading of its own, so its renderer goes into the first line. An
    // empty list takes the other branch and reads "on 0 devices".
    if (devices.size() == 1) {
        const std::string renderer = devices[0].renderer.empty() ? "" : ", " + devices[0].renderer + " renderer";
        text = format("artifact-scan stress: %ux%u %s%s, mode %s, %s scan, seed %llu\n", settings.width,
                      settings.height, surface, renderer.c_str(), mode_name(settings.mode), stride,
                      ull(settings.seed));
        text += device_summary(settings, devices[0]);
    } else {
        text = format("artifact-scan stress: %ux%u %s on %zu devices at once, mode %s, %s scan, seed %llu\n",
                      settings.width, settings.height, surface, devices.size(), mode_name(settings.mode), stride,
                      ull(settings.seed));
        for (const DeviceOutcome& device : devices) text += "\ndevice " + printable_line(device.id) + "\n" + device_summary(settings, device);
    }
    text += '\n';
    row(text, "host", {identity.host + ", started " + identity.started_utc});
    row(text, "versions", {std::string("artifact-scan ") + kiv::version_text + ", plug-in " + identity.plugin.name + " " +
                               identity.plugin.version});
    if (devices.size() > 1) {
        std::size_t id_width = 0;
        // The longest id sets the width, so that the verdicts start in one column.
        for (const DeviceOutcome& device : devices) id_width = std::max(id_width, device.id.size());
        const char* label = "verdicts";
        for (const DeviceOutcome& device : devices) {
            // Id and verdict share one cell, with the spacing done here, as row() would pad the id
            // to its own fixed width. With ids of 4 and 6 characters the gaps are 4 and 2 spaces.
            row(text, label,
                {device.id + std::string(id_width - device.id.size() + 2, ' ') + verdict_text(device, settings.duration_seconds) + " (" +
                 std::to_string(verdict_status(device)) + ")"});
            // Only the first verdict carries the label; the rest are indented beneath it.
            label = "";
        }
    }
    const std::string result = format("result: %s (exit status %d)", verdict.result.c_str(), verdict.exit_status);
    // The reset code comes before the line break, so the colour ends with the line and does not
    // spill into what the terminal shows next.
    text += coloured ? std::string(verdict_colour(verdict, devices)) + result + "\x1b[0m\n" : result + "\n";
    return text;
}

bool verdict_in_colour(std::FILE* stream) {
    const char* no_colour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set, while any other value turns colour off, even "0". The
    // stream must also pass redraws_in_place().
    return redraws_in_place(stream) && (no_colour == nullptr || *no_colour == '\0');
}

}  // namespace artifact_scan
