// SPDX-License-Identifier: MIT
// The scanner's benchmarks: every case at 1920x1080 and 3840x2160, the
// baselines in the same run on the same buffers, then one ratio line per case.
//
// Exits with 0 when every case ran and verified its result, even when a
// speed target is missed (speeds depend on the machine; the lines say so),
// and with 1 when a case failed.

#include <benchmark/benchmark.h>

#include <iostream>

#include "bench_cases.h"
#include "pixel_compare.h"
#include "ratio_report.h"

int main(int argc, char** argv) {
    const std::vector<kiv_bench::FrameSize> sizes = {{1920, 1080}, {3840, 2160}};
    for (const kiv_bench::FrameSize& size : sizes) {
        kiv_bench::register_baselines(size);
        kiv_bench::register_comparisons(size);
        kiv_bench::register_scans(size);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Built before the first case, so no case times the set-up.
    for (const kiv_bench::FrameSize& size : sizes) kiv_bench::BenchFrames::get(size);

    kiv_bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::vector<std::string> pass_versions;
    for (const auto& version : kiv::pixel_compare::runnable_versions()) pass_versions.emplace_back(version.name);
    kiv_bench::print_ratios(reporter, sizes, pass_versions, std::cout);
    const bool failed = reporter.any_failed();
    kiv_bench::BenchFrames::release_all();
    return failed ? 1 : 0;
}
