// SPDX-License-Identifier: MIT
// What a stress run shows while it goes, one row per device: bars redrawn on a terminal, plain
// lines into a log or a pipe, or nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "outcome/live_status.h"

namespace artifact_scan {

// A time as h:mm:ss, to the nearest second: "0:00:59", "1:00:00",
// "26:40:00" (hours are not folded into days: a run's end reads the same
// on every line).
std::string clock_text(double seconds);

// How the stress run shows that it is alive: on a terminal a line per
// device with a bar, redrawn in place; into a log or a pipe a plain line per
// device every few seconds and when it ends; or nothing.
enum class ProgressStyle { bar, lines, off };

// What one device's line shows.
struct ProgressRow {
    std::string id;  // leads the line on a run of several devices; empty on a run of one
    DeviceState state = DeviceState::starting;
    std::uint64_t frames = 0;
    std::uint64_t gpu_error_frames = 0;
    double elapsed_seconds = 0;  // into the device's own run
    std::string problem;         // why a device did not start
};

class Progress {
public:
    // Each device's run ends after `frame_limit` frames or `time_limit`
    // seconds, whichever comes first; either may be absent. `terminal` is
    // the size of the terminal the bars are drawn on.
    Progress(std::FILE* stream, ProgressStyle style, std::optional<std::uint64_t> frame_limit,
             std::optional<double> time_limit, TerminalSize terminal = {});

    // Cheap to call often: it draws only when its interval has passed, and,
    // as lines, a device's last line as soon as it has ended.
    void update(double run_seconds, const std::vector<ProgressRow>& rows);
    // Draws every device's final state; a run that was stopped early shows
    // how far it got.
    void finish(const std::vector<ProgressRow>& rows);

private:
    void draw_bars(const std::vector<ProgressRow>& rows);
    void draw_lines(const std::vector<ProgressRow>& rows, bool only_ended);
    std::string bar_text(const ProgressRow& row, std::size_t id_width) const;
    std::string line_text(const ProgressRow& row) const;
    double fraction_done(const ProgressRow& row) const;
    std::string status_text(const ProgressRow& row, const char* separator) const;

    std::FILE* stream_;
    ProgressStyle style_;
    std::optional<std::uint64_t> frame_limit_;
    std::optional<double> time_limit_;
    TerminalSize terminal_;
    double next_draw_ = 0;
    unsigned drawn_rows_ = 0;          // bars on screen, redrawn in place
    std::vector<bool> last_line_drawn_;  // as lines: which devices have had their last line
};

}  // namespace artifact_scan
