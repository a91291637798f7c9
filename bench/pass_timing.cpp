// SPDX-License-Identifier: MIT
// The pixel passes timed by a plain program: Google Benchmark has no build
// for Windows, so this same source is built natively and with the cross
// compiler, and ./scripts/bench sets the DLL's figures under Wine beside the
// native release's from the same run.
//
//   kiv_pass_timing --out FILE               times every case, prints it and writes it to FILE
//   kiv_pass_timing --compare NATIVE WINDOWS prints the Windows figures as shares of the native ones
//
// The passes are those of the loaded module (count_artifacts and
// find_first_artifact through its interface) and the worker's pass, built
// here with the module's own flags. A plain loop over the same two frames,
// built into both programs, shows what the memory and the compiler give each
// program: Wine's memcmp is no fair baseline (it runs at a fraction of
// glibc's). Exits with 1 when a case computes a wrong result.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_frames.h"
#include "pixel_compare.h"
#include "timing_table.h"

namespace {

using kiv_bench::BenchFrames;
using kiv_bench::FrameSize;
using Case = kiv_bench::TimedCase;

// The DLL's share of the native speed each timed pass must reach.
constexpr double target_share = 0.8;

// Every word of both frames, so the loop reads what a pass reads; the
// compiler vectorises it like the passes.
std::uint32_t plain_loop(const kiv::vec4u8* first, const kiv::vec4u8* second, std::uint32_t count) {
    std::uint32_t any = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, &first[i], sizeof a);
        std::memcpy(&b, &second[i], sizeof b);
        any |= a ^ b;
    }
    return any;
}

std::vector<Case> cases_for(const FrameSize& size) {
    const double two_frames = 8.0 * size.pixels();
    const std::string suffix = "/identical/" + size.name();
    std::vector<Case> cases;
    cases.push_back({"plain_loop/" + size.name(), [size] {
                         BenchFrames& frames = BenchFrames::get(size);
                         volatile std::uint32_t any = plain_loop(BenchFrames::pixels(frames.reference_copy),
                                                                 BenchFrames::pixels(frames.identical), size.pixels());
                         return any == 0;
                     },
                     two_frames, false});
    for (const bool fast : {false, true}) {
        const std::string stride = fast ? "/fast" : "/full";
        cases.push_back({"count_artifacts" + stride + suffix, [size, fast] {
                             BenchFrames& frames = BenchFrames::get(size);
                             return frames.scanner->count_artifacts(frames.identical, fast) == 0;
                         },
                         two_frames});
        cases.push_back({"find_first_artifact" + stride + suffix, [size, fast] {
                             BenchFrames& frames = BenchFrames::get(size);
                             return !frames.scanner->find_first_artifact(frames.identical, fast);
                         },
                         two_frames});
        cases.push_back({"worker_pass" + stride + suffix, [size, fast] {
                             BenchFrames& frames = BenchFrames::get(size);
                             static const std::atomic<bool> never_stop{false};
                             return !kiv::pixel_compare::find_first_difference_unless_stopped(
                                         BenchFrames::pixels(frames.reference_copy),
                                         BenchFrames::pixels(frames.identical), size.pixels(), fast, never_stop)
                                         .has_value();
                         },
                         two_frames});
    }
    return cases;
}

int time_all(const std::string& out_path) {
    std::vector<Case> cases;
    for (const FrameSize& size : {FrameSize{1920, 1080}, FrameSize{3840, 2160}}) {
        BenchFrames::get(size);  // built before anything is timed
        for (Case& one : cases_for(size)) cases.push_back(std::move(one));
    }
    std::printf("pass version chosen: %s\n", kiv::pixel_compare::chosen_version().name);
    bool wrong = false;
    const std::vector<kiv_bench::Figure> figures = kiv_bench::time_cases(cases, {}, wrong);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const double time = figures[index].seconds;
        std::printf("%-44s %8.3f ms %6.1f GB/s\n", cases[index].name.c_str(), time * 1e3,
                    cases[index].bytes / time / 1e9);
    }
    BenchFrames::release_all();
    if (!kiv_bench::write_figures(out_path, cases, figures)) {
        std::fprintf(stderr, "kiv_pass_timing: cannot write %s\n", out_path.c_str());
        return 1;
    }
    if (wrong) std::fprintf(stderr, "kiv_pass_timing: a pass computed a wrong result\n");
    return wrong ? 1 : 0;
}

int compare(const std::string& native_path, const std::string& windows_path) {
    using kiv_bench::Figure;
    const auto native = kiv_bench::read_figures(native_path);
    const auto windows_list = kiv_bench::read_figures(windows_path);
    if (native.empty() || windows_list.empty()) {
        std::fprintf(stderr, "kiv_pass_timing: no figures in %s or %s\n", native_path.c_str(), windows_path.c_str());
        return 1;
    }
    const std::map<std::string, Figure> windows(windows_list.begin(), windows_list.end());
    std::printf("The DLL under Wine against the native release (GB/s = 10^9 bytes/s, medians):\n");
    int targets = 0;
    int met = 0;
    for (const auto& [name, figure] : native) {
        const auto found = windows.find(name);
        if (found == windows.end()) continue;
        const double native_speed = figure.bytes / figure.seconds / 1e9;
        const double windows_speed = found->second.bytes / found->second.seconds / 1e9;
        const double share = windows_speed / native_speed;
        char verdict[48] = "(context)";
        if (figure.has_target) {
            ++targets;
            const bool reached = share >= target_share;
            met += reached ? 1 : 0;
            std::snprintf(verdict, sizeof verdict, "target >= %.2f: %s", target_share, reached ? "met" : "NOT MET");
        }
        std::printf("%-44s native %6.1f GB/s  DLL %6.1f GB/s  %5.2f x native  %s\n", name.c_str(), native_speed,
                    windows_speed, share, verdict);
    }
    std::printf("Targets met: %d of %d\n", met, targets);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--out") == 0) return time_all(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]);
    std::fprintf(stderr, "usage: kiv_pass_timing --out FILE | --compare NATIVE_FILE WINDOWS_FILE\n");
    return 2;
}
