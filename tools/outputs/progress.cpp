// SPDX-License-Identifier: MIT
// The progress lines on a terminal, in a log or in a pipe.

#include "outputs/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/text_format.h"

namespace artifact_scan {

namespace {

// Seconds of run time between draws: bars are redrawn at most ten times a second, while a log gets
// a round of lines every five.
constexpr double bar_interval_seconds = 0.1;
constexpr double line_interval_seconds = 5.0;
constexpr int bar_cells = 30;
// Rows assumed where the terminal does not say.
constexpr unsigned default_terminal_rows = 24;

// Cut to `columns` − 1 characters, so a line never wraps and the bars can
// be redrawn in place; never inside a UTF-8 sequence.
std::string fit(std::string text, unsigned columns) {
    // Length is counted in bytes, so a line with multi-byte characters may be cut earlier than its
    // width needs. At 80 columns, 79 bytes stay whole and 80 are cut to 79. Widths 0 and 1 leave
    // the text alone.
    if (columns < 2 || text.size() < columns) return text;
    // This is the index of the first byte dropped. While it points at a UTF-8 continuation byte it
    // moves back to the lead byte, so the whole character goes: "abé" at 4 columns becomes "ab".
    std::size_t end = columns - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::string clock_text(double seconds) {
    // Ten years is the longest run; a guess from one slow first frame may
    // say more, and is held where it still prints whole.
    constexpr double most_seconds = 1e12;
    // Negative values and NaN become 0 and positive infinity becomes the maximum, so llround gets
    // a number it can represent.
    const double held = std::isfinite(seconds) ? std::clamp(seconds, 0.0, most_seconds) : seconds > 0 ? most_seconds : 0;
    const auto whole = static_cast<unsigned long long>(std::llround(held));
    // Rounding came before the split, so no field can show 60: 59.6 gives 0:01:00, and 3725.4
    // gives 1:02:05.
    return format("%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
}

Progress::Progress(std::FILE* stream, ProgressStyle style, std::optional<std::uint64_t> frame_limit,
                   std::optional<double> time_limit, TerminalSize terminal)
    : stream_(stream), style_(style), frame_limit_(frame_limit), time_limit_(time_limit), terminal_(terminal) {
    // Lines wait out a first interval, since a report at second 0 would say little; bars keep
    // next_draw_ at 0 and appear on the first update.
    if (style_ == ProgressStyle::lines) next_draw_ = line_interval_seconds;
}

double Progress::fraction_done(const ProgressRow& row) const {
    // A completed device shows a full bar even if its counts fall short of a limit or there is no
    // limit.
    if (row.state == DeviceState::completed) return 1.0;
    double fraction = 0;
    // The larger share counts because the first limit reached ends the run: 20 of 300 frames but
    // 30 of 60 seconds gives 0.5. A limit of 0 is skipped to avoid dividing by it, and without
    // limits the share stays 0.
    if (frame_limit_ && *frame_limit_ > 0)
        fraction = std::max(fraction, static_cast<double>(row.frames) / static_cast<double>(*frame_limit_));
    if (time_limit_ && *time_limit_ > 0) fraction = std::max(fraction, row.elapsed_seconds / *time_limit_);
    // Elapsed time can run past its limit; bar_text relies on a share between 0 and 1.
    return std::clamp(fraction, 0.0, 1.0);
}

// "20/300 frames, 118.1 fps, 0 with GPU errors, 0:00:03 left", the parts
// joined by `separator`.
std::string Progress::status_text(const ProgressRow& row, const char* separator) const {
    if (row.state == DeviceState::not_started) return "not started: " + row.problem;
    if (row.state == DeviceState::starting) return "starting";
    // The average over the device's whole run, not the rate of the last interval.
    const double fps = row.elapsed_seconds > 0 ? static_cast<double>(row.frames) / row.elapsed_seconds : 0;
    const double fraction = fraction_done(row);
    const bool stopped = row.state == DeviceState::interrupted || row.state == DeviceState::write_failed;
    const bool failed = row.state == DeviceState::hung || row.state == DeviceState::crashed ||
                        row.state == DeviceState::lost;
    // The time left assumes the pace so far: 10 seconds for a quarter gives 10 * 0.75 / 0.25 = 30
    // seconds. A share of 0 yields 0 rather than a division by zero. Failed devices show their
    // problem here instead.
    const std::string left = failed    ? row.problem
                             : stopped ? std::string("stopped")
                                     : clock_text(fraction > 0 ? row.elapsed_seconds * (1 - fraction) / fraction : 0) + " left";
    const std::string frames = frame_limit_ ? std::to_string(row.frames) + "/" + std::to_string(*frame_limit_)
                                            : std::to_string(row.frames);
    return format("%s frames%s%.1f fps%s%llu with GPU errors%s%s", frames.c_str(), separator, fps, separator,
                  static_cast<unsigned long long>(row.gpu_error_frames), separator, left.c_str());
}

std::string Progress::bar_text(const ProgressRow& row, std::size_t id_width) const {
    // id_width must be at least the length of this id, or the unsigned subtraction wraps. With
    // "gpu0" and "gpu10" the width is 5, so "gpu0" gets three spaces and the bars line up.
    std::string text = row.id.empty() ? std::string() : row.id + std::string(id_width - row.id.size() + 2, ' ');
    if (row.state != DeviceState::not_started) {
        // Rounded down, so the bar is full only at a share of 1: 0.99 fills 29 of the 30 cells.
        const int filled = static_cast<int>(fraction_done(row) * bar_cells);
        text += "[" + std::string(filled, '#') + std::string(bar_cells - filled, '.') + "] ";
    }
    return text + status_text(row, "  ");
}

std::string Progress::line_text(const ProgressRow& row) const {
    return "progress: " + (row.id.empty() ? std::string() : row.id + ": ") + status_text(row, ", ");
}

void Progress::update(double run_seconds, const std::vector<ProgressRow>& rows) {
    if (style_ == ProgressStyle::off) return;
    // The next draw is counted from now, not from the missed deadline, so a late call does not set
    // off a burst of catch-up draws.
    const bool due = run_seconds >= next_draw_;
    if (due)
        next_draw_ = run_seconds + (style_ == ProgressStyle::bar ? bar_interval_seconds : line_interval_seconds);
    if (style_ == ProgressStyle::bar) {
        if (due) draw_bars(rows);
        return;
    }
    // Runs between intervals too, then limited to devices that have ended, so a last line appears
    // without waiting for the next round.
    draw_lines(rows, !due);
}

// Ignores the interval. As lines, it adds only last lines not yet printed, so calling it after
// update repeats nothing.
void Progress::finish(const std::vector<ProgressRow>& rows) {
    if (style_ == ProgressStyle::bar) draw_bars(rows);
    if (style_ == ProgressStyle::lines) draw_lines(rows, true);
}

void Progress::draw_bars(const std::vector<ProgressRow>& rows) {
    std::size_t id_width = 0;
    // Measured over all rows, including those without a bar.
    for (const ProgressRow& row : rows) id_width = std::max(id_width, row.id.size());
    // However many devices run, the bars never scroll the terminal: past
    // its height, the last line sums up the devices that have no bar.
    const unsigned screen_rows = terminal_.rows > 0 ? terminal_.rows : default_terminal_rows;
    // One screen row stays free for the cursor, which rests below the last line after its line
    // feed.
    const std::size_t room = std::max(1u, screen_rows - 1);
    // When not all fit, one more row goes to the summary: 30 devices on 24 rows leave room for 23
    // lines, so 22 bars and a summary of the other 8.
    const std::size_t shown = rows.size() <= room ? rows.size() : room - 1;
    std::string text;
    // Moves back up to the first bar. It is skipped at 0 because terminals take a count of 0 as 1.
    // Other output on the terminal between two draws would make the move land on the wrong row.
    if (drawn_rows_ > 0) text += format("\x1b[%uA", drawn_rows_);
    // The erase sequence follows the cut text, so it is never cut itself, and it clears what a
    // longer earlier line left behind.
    for (std::size_t index = 0; index < shown; ++index)
        text += "\r" + fit(bar_text(rows[index], id_width), terminal_.columns) + "\x1b[K\n";
    if (shown < rows.size()) {
        std::size_t running = 0, ended = 0;
        std::uint64_t with_errors = 0;
        for (std::size_t index = shown; index < rows.size(); ++index) {
            // A device still starting is not counted as running, so the counts need not add up to
            // the number of devices.
            running += rows[index].state == DeviceState::running ? 1 : 0;
            ended += has_ended(rows[index].state) ? 1 : 0;
            with_errors += rows[index].gpu_error_frames > 0 ? 1 : 0;
        }
        text += "\r" +
                fit(format("... and %zu more devices: %zu running, %zu ended, %llu with GPU errors",
                           rows.size() - shown, running, ended, static_cast<unsigned long long>(with_errors)),
                    terminal_.columns) +
                "\x1b[K\n";
    }
    // The summary line counts as a row, since the next draw has to climb over it too.
    drawn_rows_ = static_cast<unsigned>(shown < rows.size() ? shown + 1 : shown);
    std::fputs(text.c_str(), stream_);
    std::fflush(stream_);
}

void Progress::draw_lines(const std::vector<ProgressRow>& rows, bool only_ended) {
    // Flags already set are kept, and they go by index: the caller must pass the devices in the
    // same order every time.
    last_line_drawn_.resize(rows.size(), false);
    std::string text;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const ProgressRow& row = rows[index];
        if (last_line_drawn_[index] || row.state == DeviceState::starting) continue;
        const bool last = has_ended(row.state);
        if (only_ended && !last) continue;
        text += line_text(row) + "\n";
        // Set only once the ended state has been printed; from then on the device stays silent in
        // later rounds and in finish.
        last_line_drawn_[index] = last;
    }
    if (text.empty()) return;
    std::fputs(text.c_str(), stream_);
    std::fflush(stream_);
}

}  // namespace artifact_scan
