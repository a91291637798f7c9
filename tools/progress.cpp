/*
 * Shows how far a run has got on a stdio stream, as a bar redrawn in place or as separate lines.
 * Calls to update pass a gate on elapsed time, next_draw_, while finish skips it so that the last
 * state is shown. Both end in draw, which works out speed, fraction and time left from the
 * snapshot and the limits given at construction.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace artifact_scan {

namespace {
constexpr double bar_interval_seconds = 0.1;
constexpr double line_interval_seconds = 5.0;
constexpr int bar_cells = 30;
}  // namespace

Progress::Progress(std::FILE* stream, ProgressStyle style, std::optional<std::uint64_t> frame_limit,
                   std::optional<double> time_limit)
    : stream_(stream), style_(style), frame_limit_(frame_limit), time_limit_(time_limit) {
    // next_draw_ is otherwise 0, so a bar appears at the first update, while lines wait for 5
    // seconds.
    if (style_ == ProgressStyle::lines) next_draw_ = line_interval_seconds;
}

double Progress::fraction_done(const ProgressSnapshot& now) const {
    double fraction = 0;
    // The limit nearest its end decides: 50 of 200 frames and 30 of 60 seconds give 0.5. A limit
    // of zero is skipped, as it cannot be divided by.
    if (frame_limit_ && *frame_limit_ > 0)
        fraction = std::max(fraction, static_cast<double>(now.frames) / static_cast<double>(*frame_limit_));
    if (time_limit_ && *time_limit_ > 0) fraction = std::max(fraction, now.elapsed_seconds / *time_limit_);
    return std::clamp(fraction, 0.0, 1.0);
}

void Progress::update(const ProgressSnapshot& now) {
    if (style_ == ProgressStyle::off || now.elapsed_seconds < next_draw_) return;
    // Counted from now, not from the time that was due, so a long frame is not followed by a burst
    // of draws.
    next_draw_ = now.elapsed_seconds + (style_ == ProgressStyle::bar ? bar_interval_seconds : line_interval_seconds);
    draw(now, State::running);
}

void Progress::finish(const ProgressSnapshot& now, bool completed) {
    if (style_ == ProgressStyle::off) return;
    draw(now, completed ? State::completed : State::stopped);
}

void Progress::draw(const ProgressSnapshot& now, State state) {
    const double fps = now.elapsed_seconds > 0 ? static_cast<double>(now.frames) / now.elapsed_seconds : 0;
    const double fraction = state == State::completed ? 1.0 : fraction_done(now);
    // Assumes the pace so far holds: 0.25 done after 10 s leaves 10 * 0.75 / 0.25 = 30 s.
    const double seconds_left = fraction > 0 ? now.elapsed_seconds * (1 - fraction) / fraction : 0;
    char left_text[32];
    if (state == State::stopped)
        std::snprintf(left_text, sizeof left_text, "stopped");
    else
        std::snprintf(left_text, sizeof left_text, "%.0f s left", seconds_left);
    const bool final = state != State::running;
    const std::string frames = frame_limit_ ? std::to_string(now.frames) + "/" + std::to_string(*frame_limit_)
                                            : std::to_string(now.frames);
    if (style_ == ProgressStyle::bar) {
        // Rounds down, so 0.99 fills 29 of 30 cells and only 1.0 fills the bar. The clamped
        // fraction keeps both lengths from going negative.
        const int filled = static_cast<int>(fraction * bar_cells);
        const std::string bar = std::string(filled, '#') + std::string(bar_cells - filled, '.');
        // The carriage return starts the same line again, and the escape sequence clears what a
        // longer text left behind.
        std::fprintf(stream_, "\r[%s] %s frames  %.1f fps  %llu with GPU errors  %s\x1b[K%s", bar.c_str(),
                     frames.c_str(), fps, static_cast<unsigned long long>(now.gpu_error_frames), left_text,
                     final ? "\n" : "");
    } else {
        std::fprintf(stream_, "progress: %s frames, %.1f fps, %llu with GPU errors, %s\n", frames.c_str(), fps,
                     static_cast<unsigned long long>(now.gpu_error_frames), left_text);
    }
    std::fflush(stream_);
}

}  // namespace artifact_scan
