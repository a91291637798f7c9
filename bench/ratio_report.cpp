// SPDX-License-Identifier: MIT
// The ratio lines: which case is weighed against which baseline and what target it must meet,
// and the results gathered per case (the median of repetitions) to work them out.
#include "ratio_report.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "bench_cases.h"

namespace kiv_bench {

namespace {

double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double bytes_per_second_of(const benchmark::BenchmarkReporter::Run& run) {
    const auto counter = run.counters.find("bytes_per_second");
    return counter != run.counters.end() ? counter->second.value : 0;
}

// How a case relates to its baseline.
enum class Measure {
    speed,  // baseline time / case time: the share of the baseline's speed, higher is better
    time,   // case time / baseline time: how many baselines it costs, lower is better
};

struct RatioLine {
    std::string subject;
    std::vector<std::string> baseline;  // the times of these cases are added up
    std::string baseline_label;
    Measure measure;
    std::optional<double> target;  // at least (speed) or at most (time); none for a line shown for context
};

// The fast stride visits half the pixels but reads every cache line the full
// scan reads (each 64-byte line holds 8 even pixels), so where both run at
// memory speed its pixel rate is the full scan's, not more. Its target is
// "no slower", less the scatter of interleaved runs on a shared machine:
// equal passes differ by up to 5 % from run to run there.
constexpr double fast_against_full = 0.95;

std::vector<RatioLine> ratio_lines(const FrameSize& size, const std::vector<std::string>& pass_versions) {
    auto name = [&](const std::string& what) { return case_name(what, size); };
    const std::vector<std::string> memcmp = {name("memcmp")};
    const std::vector<std::string> memcpy = {name("memcpy")};
    std::vector<RatioLine> lines = {
        {name("count_artifacts/full/identical"), memcmp, "memcmp speed", Measure::speed, 0.5},
        // Both passes cover the same frame, so the ratio of their times is
        // the ratio of frame pixels per second.
        {name("count_artifacts/fast/identical"), {name("count_artifacts/full/identical")}, "full scan pixel rate",
         Measure::speed, fast_against_full},
        {name("count_artifacts/full/sparse"), memcmp, "memcmp speed", Measure::speed, std::nullopt},
        {name("count_artifacts/fast/sparse"), memcmp, "memcmp speed", Measure::speed, std::nullopt},
        {name("count_differences/full/identical"), memcmp, "memcmp speed", Measure::speed, std::nullopt},
        {name("count_differences/fast/identical"), memcmp, "memcmp speed", Measure::speed, std::nullopt},
        {name("find_first_artifact/full/identical"), memcmp, "memcmp speed", Measure::speed, 0.7},
        {name("find_first_artifact/fast/identical"), memcmp, "memcmp speed", Measure::speed, 0.7},
        {name("find_first_artifact/full/last_row"), memcmp, "memcmp speed", Measure::speed, std::nullopt},
        // The worker's pass is the finding pass in blocks, with a stop test between them.
        {name("worker_pass/full/identical"), memcmp, "memcmp speed", Measure::speed, 0.7},
        {name("worker_pass/fast/identical"), memcmp, "memcmp speed", Measure::speed, 0.7},
        {name("worker_hand_over_to_publication/full/identical"), memcmp, "memcmp speed", Measure::speed,
         std::nullopt},
        {name("worker_hand_over_to_publication/fast/identical"), memcmp, "memcmp speed", Measure::speed,
         std::nullopt},
        {name("two_pass_diff_count"), memcmp, "memcmp speed", Measure::speed, std::nullopt},
        {name("scan_frame_async/full"), memcpy, "memcpy time", Measure::time, 1.2},
        {name("scan_frame_async/fast"), memcpy, "memcpy time", Measure::time, 1.2},
        {name("memcpy_after_pass_on_other_thread"), memcpy, "memcpy time", Measure::time, std::nullopt},
        {name("scan_frame_async/full"), {name("memcpy_after_pass_on_other_thread")}, "memcpy after a pass",
         Measure::time, std::nullopt},
        {name("scan_frame_async/fast"), {name("memcpy_after_pass_on_other_thread")}, "memcpy after a pass",
         Measure::time, std::nullopt},
        {name("scan_frame/full"), {name("memcpy"), name("memcmp")}, "memcpy+memcmp time", Measure::time,
         std::nullopt},
        {name("scan_frame/fast"), {name("memcpy"), name("memcmp")}, "memcpy+memcmp time", Measure::time,
         std::nullopt},
    };
    for (const std::string& version : pass_versions) {
        for (const char* pass : {"/count/full/identical", "/count/fast/identical", "/find/full/identical",
                                 "/find/fast/identical"})
            lines.push_back({name("version/" + version + pass), memcmp, "memcmp speed", Measure::speed, std::nullopt});
        for (const char* pass : {"/count", "/find"})
            lines.push_back({name("version/" + version + pass + "/fast/identical"),
                             {name("version/" + version + pass + "/full/identical")}, "full scan pixel rate",
                             Measure::speed, fast_against_full});
    }
    return lines;
}

}  // namespace

void CollectingReporter::ReportRuns(const std::vector<Run>& reports) {
    // The console shows one line per case: its only run, or the median of its
    // repetitions (the file given by --benchmark_out keeps every run).
    std::vector<Run> shown;
    for (const Run& run : reports) {
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (single || median || run.error_occurred) shown.push_back(run);
    }
    if (!shown.empty()) benchmark::ConsoleReporter::ReportRuns(shown);

    for (const Run& run : reports) {
        Samples& samples = samples_[run.run_name.function_name];
        if (run.error_occurred) {
            samples.failed = true;
            continue;
        }
        const double seconds = run.iterations > 0 ? run.real_accumulated_time / static_cast<double>(run.iterations) : 0;
        if (run.run_type == Run::RT_Iteration) {
            samples.seconds.push_back(seconds);
            samples.bytes_per_second.push_back(bytes_per_second_of(run));
        } else if (run.aggregate_name == "median") {
            samples.median = {seconds, bytes_per_second_of(run), false};
            samples.has_median = true;
        }
    }
}

std::optional<CollectingReporter::Result> CollectingReporter::find(const std::string& name) const {
    const auto found = samples_.find(name);
    if (found == samples_.end()) return std::nullopt;
    const Samples& samples = found->second;
    Result result;
    if (!samples.seconds.empty())
        result = {median_of(samples.seconds), median_of(samples.bytes_per_second), false};
    else if (samples.has_median)
        result = samples.median;
    result.failed = samples.failed || (samples.seconds.empty() && !samples.has_median);
    return result;
}

bool CollectingReporter::any_failed() const {
    return std::any_of(samples_.begin(), samples_.end(), [](const auto& entry) { return entry.second.failed; });
}

int print_ratios(const CollectingReporter& results, const std::vector<FrameSize>& sizes,
                 const std::vector<std::string>& pass_versions, std::ostream& out) {
    int targets = 0;
    int missed = 0;
    int not_run = 0;
    char line[320];
    out << "\nRatios to the baselines (median of the repetitions, wall-clock time; GB/s = 10^9 bytes/s):\n";
    for (const FrameSize& size : sizes) {
        for (const RatioLine& ratio : ratio_lines(size, pass_versions)) {
            const std::optional<CollectingReporter::Result> subject = results.find(ratio.subject);
            double baseline_seconds = 0;
            bool complete = subject.has_value() && !subject->failed;
            bool baseline_ran = true;
            for (const std::string& name : ratio.baseline) {
                const std::optional<CollectingReporter::Result> baseline = results.find(name);
                baseline_ran = baseline_ran && baseline.has_value();
                complete = complete && baseline.has_value() && !baseline->failed;
                if (baseline.has_value()) baseline_seconds += baseline->seconds;
            }
            if (!subject.has_value() || !baseline_ran) {
                // Left out by --benchmark_filter: neither met nor missed.
                if (ratio.target) ++not_run;
                continue;
            }
            if (ratio.target) ++targets;
            if (!complete) {
                if (ratio.target) ++missed;
                std::snprintf(line, sizeof line, "%-58s FAILED (wrong result)\n", ratio.subject.c_str());
                out << line;
                continue;
            }
            const double value = ratio.measure == Measure::speed ? baseline_seconds / subject->seconds
                                                                 : subject->seconds / baseline_seconds;
            std::string verdict = "(context)";
            if (ratio.target) {
                const bool met = ratio.measure == Measure::speed ? value >= *ratio.target : value <= *ratio.target;
                if (!met) ++missed;
                char target[64];
                std::snprintf(target, sizeof target, "target %s %.2f: %s",
                              ratio.measure == Measure::speed ? ">=" : "<=", *ratio.target, met ? "met" : "NOT MET");
                verdict = target;
            }
            std::snprintf(line, sizeof line, "%-58s %8.3f ms %6.1f GB/s %6.2f x %-22s %s\n", ratio.subject.c_str(),
                          subject->seconds * 1e3, subject->bytes_per_second / 1e9, value,
                          ratio.baseline_label.c_str(), verdict.c_str());
            out << line;
        }
    }
    std::snprintf(line, sizeof line, "Targets met: %d of %d", targets - missed, targets);
    out << line;
    if (not_run > 0) out << " (" << not_run << " more not run)";
    out << "\n";
    return missed;
}

}  // namespace kiv_bench
