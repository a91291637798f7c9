#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace artifact_scan {

// How the stress run shows that it is alive: a bar redrawn in place on a
// terminal, a plain line every few seconds into a log or pipe, or nothing.
enum class ProgressStyle { bar, lines, off };

struct ProgressSnapshot {
    std::uint64_t frames = 0;
    std::uint64_t gpu_error_frames = 0;
    double elapsed_seconds = 0;
};

class Progress {
public:
    // The run ends after `frame_limit` frames or `time_limit` seconds,
    // whichever comes first; either may be absent.
    Progress(std::FILE* stream, ProgressStyle style, std::optional<std::uint64_t> frame_limit,
             std::optional<double> time_limit);

    // Cheap to call every frame: it draws only when its interval has passed.
    void update(const ProgressSnapshot& now);
    // Draws the final state and ends the bar's line; a run that was
    // stopped early shows how far it got.
    void finish(const ProgressSnapshot& now, bool completed);

private:
    enum class State { running, completed, stopped };
    void draw(const ProgressSnapshot& now, State state);
    double fraction_done(const ProgressSnapshot& now) const;

    std::FILE* stream_;
    ProgressStyle style_;
    std::optional<std::uint64_t> frame_limit_;
    std::optional<double> time_limit_;
    double next_draw_ = 0;
};

}  // namespace artifact_scan
