/*
 * Builds the end-of-run report as one string and returns it, leaving the printing to the caller.
 * The paths that ran are gathered first, sync before async, and that order fixes the columns of
 * the per-path rows below. Small helpers format the pieces and pad them into columns, and the
 * outcome is only read.
 */
#include "stress_summary.h"

#include <cstdio>
#include <vector>

#include "exit_status.h"

namespace artifact_scan {

namespace {

// The buffer holds 255 characters and a terminator, and snprintf cuts longer results there. Values
// pass through C varargs, so strings need c_str() and integers must be cast to the type the
// pattern names.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string first_text(const PathTotals& totals) {
    if (!totals.first) return "none";
    return format("(%d, %d) in frame %llu", totals.first->position.x, totals.first->position.y,
                  static_cast<unsigned long long>(totals.first->frame));
}

// One row of the results table: a label, then a column per path that ran.
void row(std::string& text, const char* label, const std::vector<std::string>& cells) {
    // Padding is a minimum width and cuts nothing: the 27-character async heading overruns its 26,
    // which shifts no other column because async comes last.
    text += format("  %-24s", label);
    for (const auto& cell : cells) text += format("%-26s", cell.c_str());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Added after the trailing spaces are trimmed, so the next row's trim stops here and cannot
    // reach into earlier lines.
    text += '\n';
}

}  // namespace

std::string stress_summary(const StressSettings& settings, const StressOutcome& outcome, int exit_status) {
    std::vector<const PathTotals*> paths;
    std::vector<std::string> names;
    if (outcome.sync.ran) {
        paths.push_back(&outcome.sync);
        names.push_back("sync");
    }
    if (outcome.async.ran) {
        paths.push_back(&outcome.async);
        names.push_back("async (one hand-over later)");
    }
    // Applies one accessor to each path that ran, in the order of the headings, so values stay
    // under their own path.
    auto cells = [&](auto cell) {
        std::vector<std::string> values;
        for (const PathTotals* totals : paths) values.push_back(cell(*totals));
        return values;
    };
    const auto frames = static_cast<unsigned long long>(outcome.frames.size());
    // Keeps the rates finite when no time was measured; the time shown in the table is still the
    // measured one.
    const double seconds = outcome.elapsed_seconds > 0 ? outcome.elapsed_seconds : 1e-9;
    const double fps = static_cast<double>(frames) / seconds;
    // For example, 100 frames/s with a clean frame of 921,600 pixels gives 92.16 megapixels/s,
    // printed as 92.2.
    const double megapixels = fps * static_cast<double>(outcome.clean_frame.pixel_count()) / 1e6;

    std::string text;
    text += format("artifact-scan stress: %ux%u %s, %s renderer, mode %s, %s scan, seed %llu\n", settings.width,
                   settings.height, settings.render_target ? "render target" : "framebuffer",
                   settings.renderer.c_str(), mode_name(settings.mode), settings.fast_scan ? "fast" : "full",
                   static_cast<unsigned long long>(settings.seed));
    row(text, "frames scanned", {format("%llu (after the reference frame) in %.2f s", frames, outcome.elapsed_seconds)});
    row(text, "throughput", {format("%.1f frames/s, %.1f megapixels/s", fps, megapixels)});
    row(text, "injected", {format("%llu frames, %llu pixels (rate %g, %u pixels a frame)",
                                  static_cast<unsigned long long>(outcome.injected_frames),
                                  static_cast<unsigned long long>(outcome.injected_pixels), settings.fault_rate,
                                  settings.fault_pixels)});
    text += '\n';
    row(text, "", names);
    row(text, "frames with artifacts", cells([](const PathTotals& t) {
            return format("%llu of %llu expected", static_cast<unsigned long long>(t.frames_with_artifacts),
                          static_cast<unsigned long long>(t.expected_frames));
        }));
    row(text, "total artifacts", cells([](const PathTotals& t) {
            return format("%lld of %lld expected", static_cast<long long>(t.total_artifacts),
                          static_cast<long long>(t.expected_total));
        }));
    row(text, "maximum in a frame", cells([](const PathTotals& t) { return std::to_string(t.max_artifacts); }));
    row(text, "first artifact", cells([](const PathTotals& t) { return first_text(t); }));
    if (outcome.async.ran) {
        // Async is added last, so back() is its column and a sync column before it stays blank.
        // The test above also ensures there is at least one cell.
        std::vector<std::string> log_cells(paths.size());
        log_cells.back() = format("%d", outcome.async_log_lines);
        row(text, "artifact lines in log", log_cells);
    }
    text += '\n';
    row(text, "scanner faults", {std::to_string(outcome.scanner_fault_count)});
    for (const std::string& fault : outcome.scanner_faults) text += "    " + fault + "\n";
    // The count can exceed the messages kept: 25 faults with 20 messages add "... and 5 more". The
    // comparison also keeps the unsigned subtraction from wrapping.
    if (outcome.scanner_fault_count > outcome.scanner_faults.size())
        text += format("    ... and %llu more\n",
                       static_cast<unsigned long long>(outcome.scanner_fault_count - outcome.scanner_faults.size()));
    text += format("result: %s (exit status %d)\n", exit_status_meaning(exit_status), exit_status);
    return text;
}

}  // namespace artifact_scan
