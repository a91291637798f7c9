// SPDX-License-Identifier: MIT
// What the plain timing programs (no Google Benchmark, so they build for Windows too) share:
// timing a set of cases in shuffled repetitions, and the figures file one run writes and a
// later run reads to set the Windows build's figures beside the native ones.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kiv_bench {

struct TimedCase {
    std::string name;
    std::function<bool()> run_once;  // false when the case computed a wrong result or failed
    double bytes = 0;                // read by one run, 0 where a rate means nothing
    bool has_target = true;
    // How many calls one run makes; the figures are per run, a report may
    // divide (a cheap call is timed a hundred at a time).
    unsigned calls = 1;
    // The work runs on other threads too (a driver's rasteriser), so the
    // process's CPU time says how much work a run was. Elsewhere it is the
    // wall-clock time again, and under Wine, which counts it in 10 ms steps,
    // too coarse to show.
    bool threaded = false;
};

struct TimingSettings {
    int repetitions = 15;
    double repetition_seconds = 0.03;  // each repetition runs its case for at least this long
};

// One figure of a case: the median of its repetitions, in seconds per run:
// wall-clock time, and the CPU time of the whole process (every thread's,
// so a case that works on several threads shows how much work it was).
struct Figure {
    double seconds = 0;
    double cpu_seconds = 0;
    double bytes = 0;
    bool has_target = false;
    unsigned calls = 1;
    bool threaded = false;
};

// Runs every case once untimed, then `repetitions` rounds in which all cases
// run in a shuffled order, so a burst of load elsewhere spreads over all of
// them rather than hitting one; each case's figure is its median. `wrong` is
// set when any run failed.
std::vector<Figure> time_cases(const std::vector<TimedCase>& cases, const TimingSettings& settings, bool& wrong);

// One line a case: "name seconds cpu_seconds bytes has_target calls threaded". False when the
// file cannot be written.
bool write_figures(const std::string& path, const std::vector<TimedCase>& cases, const std::vector<Figure>& figures);
// The figures of such a file in its order; empty when it has none.
std::vector<std::pair<std::string, Figure>> read_figures(const std::string& path);

}  // namespace kiv_bench
