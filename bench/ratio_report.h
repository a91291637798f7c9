// SPDX-License-Identifier: MIT
// Collects the benchmark results as they are reported and, after the run,
// prints one line per case of interest with its ratio to its baseline and
// whether the target is met.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bench_frames.h"

namespace kiv_bench {

// The console output of Google Benchmark, keeping each case's times.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override;

    struct Result {
        double seconds = 0;  // per iteration; the median when repeated
        double bytes_per_second = 0;
        bool failed = false;
    };
    // The result of a case, or none when it did not run.
    std::optional<Result> find(const std::string& name) const;
    // Whether any case reported an error (a wrong result).
    bool any_failed() const;

private:
    struct Samples {
        std::vector<double> seconds;
        std::vector<double> bytes_per_second;
        Result median;  // from the median aggregate, when only aggregates are reported
        bool has_median = false;
        bool failed = false;
    };
    std::map<std::string, Samples> samples_;
};

// Prints the ratio lines for the sizes, the pass versions' own cases among
// them, and returns how many targets were missed (a case that failed or did
// not run counts as missed).
int print_ratios(const CollectingReporter& results, const std::vector<FrameSize>& sizes,
                 const std::vector<std::string>& pass_versions, std::ostream& out);

}  // namespace kiv_bench
