// SPDX-License-Identifier: MIT
// Times `artifact-scan compare` against another image-diff command on the
// PNG pairs make_png_pairs wrote, as whole processes, side by side: the two
// commands run in turn (A B A B ...), so both meet the same conditions on a
// shared machine, and each pair of runs gives one ratio. For every pair it
// prints the medians, the ratio and both peak memories; then a table of the
// ratios by kind of pair and size, each range over the encodings, beside
// the goal (at most 0.8 of the other's time, stretch 0.5) and the memory
// bound (the other's peak plus one RGBA frame).
//
//   kiv_compare_timing RUNS PAIRS_FOLDER ARTIFACT_SCAN [OTHER_COMMAND...]
//
// PAIRS_FOLDER holds one folder per size (3840x2160, ...) and in each one per
// encoding (rgb-z1, ...), with the files make_png_pairs writes. The other
// command gets the two files appended; it may be another build of
// artifact-scan with `compare`, such as one configured with
// -DKIV_PNG_INFLATE=zlib, to show what the Windows build's inflater costs.
// Without it only artifact-scan is timed. Exits with 1 when a command fails
// or reports the wrong verdict (differences, or none, where the pair has the
// other).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Run {
    double seconds = 0;
    double peak_mib = 0;
    int status = -1;
};

// Runs the command with its output thrown away and reports its wall time,
// its peak resident memory and its exit status.
Run run(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    Run result;
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Kind {
    const char* name;
    const char* first;
    const char* second;
    bool differ;
};
constexpr Kind kinds[] = {{"identical, realistic image", "realistic.png", "realistic_copy.png", false},
                          {"same pixels, encoded apart", "realistic.png", "realistic_recoded.png", false},
                          {"300 pixels changed", "realistic.png", "changed.png", true},
                          {"realistic vs noisy", "realistic.png", "noisy.png", true},
                          {"noisy identical", "noisy.png", "noisy_copy.png", false}};
constexpr const char* encodings[] = {"rgb-z1", "rgb-z9", "rgba-z1", "rgba-z9", "rgb-paeth", "rgba-paeth", "rgb-z0", "rgba-z0"};
constexpr const char* sizes[] = {"1920x1080", "3840x2160", "7680x4320"};

constexpr double ratio_goal = 0.8;
constexpr double ratio_stretch = 0.5;

struct Measured {
    double ratio = 0;
    double peak_mib = 0;
    double other_peak_mib = 0;
};

double frame_mib(const std::string& size) {
    unsigned width = 0, height = 0;
    std::sscanf(size.c_str(), "%ux%u", &width, &height);
    return double{4.0} * width * height / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kiv_compare_timing RUNS PAIRS_FOLDER ARTIFACT_SCAN [OTHER_COMMAND...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const std::string folder = argv[2];
    const std::string artifact_scan = argv[3];
    const std::vector<std::string> other(argv + 4, argv + argc);
    // Another build of artifact-scan (one whose PNG reader inflates with
    // zlib, say) is named by its whole path, so the two can be told apart.
    std::string other_name = other.empty() ? "" : std::filesystem::path(other.front()).filename().string();
    if (other_name == std::filesystem::path(artifact_scan).filename().string()) other_name = other.front();
    bool failed = false;
    std::printf("artifact-scan compare%s%s: wall-clock medians of %d runs, in turn; ratio = median of the "
                "run-by-run ratios\n",
                other.empty() ? "" : " against ", other_name.c_str(), runs);
    // results[size][kind] holds one entry per encoding measured.
    std::vector<std::vector<std::vector<Measured>>> results(std::size(sizes),
                                                            std::vector<std::vector<Measured>>(std::size(kinds)));
    for (std::size_t size = 0; size < std::size(sizes); ++size) {
        for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
            for (const char* encoding : encodings) {
                const std::string base = folder + "/" + sizes[size] + "/" + encoding + "/";
                const std::string first_file = base + kinds[kind].first;
                const std::string second_file = base + kinds[kind].second;
                if (!std::filesystem::exists(first_file) || !std::filesystem::exists(second_file)) continue;
                const bool differ = kinds[kind].differ;
                const std::vector<std::string> ours = {artifact_scan, "compare", first_file, second_file};
                std::vector<std::string> theirs = other;
                if (!theirs.empty()) theirs.insert(theirs.end(), {first_file, second_file});

                std::vector<double> our_seconds, their_seconds, ratios, peaks, their_peaks;
                for (int index = -1; index < runs; ++index) {  // run -1 warms the caches up
                    const Run mine = run(ours);
                    const Run other_run = theirs.empty() ? Run{} : run(theirs);
                    // artifact-scan: 1 when the images differ, 0 when not; the
                    // other tool: 0 when they match, anything else otherwise.
                    if (mine.status != (differ ? 1 : 0) || (!theirs.empty() && (other_run.status == 0) == differ)) {
                        std::fprintf(stderr, "kiv_compare_timing: wrong verdict on %s (exit statuses %d and %d)\n",
                                     second_file.c_str(), mine.status, other_run.status);
                        failed = true;
                        break;
                    }
                    if (index < 0) continue;
                    our_seconds.push_back(mine.seconds);
                    peaks.push_back(mine.peak_mib);
                    if (theirs.empty()) continue;
                    their_seconds.push_back(other_run.seconds);
                    their_peaks.push_back(other_run.peak_mib);
                    ratios.push_back(mine.seconds / other_run.seconds);
                }
                if (our_seconds.empty()) continue;
                Measured measured;
                measured.peak_mib = *std::max_element(peaks.begin(), peaks.end());
                std::printf("%-9s %-10s %-26s artifact-scan %6.3f s %6.1f MiB", sizes[size], encoding,
                            kinds[kind].name, median(our_seconds), measured.peak_mib);
                if (!ratios.empty()) {
                    measured.ratio = median(ratios);
                    measured.other_peak_mib = *std::max_element(their_peaks.begin(), their_peaks.end());
                    std::printf("  %s %6.3f s %6.1f MiB  ratio %5.2f", other_name.c_str(), median(their_seconds),
                                measured.other_peak_mib, measured.ratio);
                }
                std::printf("\n");
                std::fflush(stdout);
                results[size][kind].push_back(measured);
            }
        }
    }
    if (other.empty()) return failed ? 1 : 0;

    // The table: per kind of pair and size, the range over the encodings.
    int goals = 0, goals_met = 0, stretch_met = 0, bounds = 0, bounds_kept = 0;
    std::printf("\nRatio to %s (range over the encodings found); goal <= %.1f at 4K and 8K, stretch <= %.1f; "
                "memory bound: %s's peak + one frame\n",
                other_name.c_str(), ratio_goal, ratio_stretch, other_name.c_str());
    std::printf("| pair | size | ratio | goal | peak (ours) | peak (%s) + frame | memory |\n|---|---|---:|---|---:|---:|---|\n",
                other_name.c_str());
    for (std::size_t kind = 0; kind < std::size(kinds); ++kind) {
        for (std::size_t size = 0; size < std::size(sizes); ++size) {
            const std::vector<Measured>& measured = results[size][kind];
            if (measured.empty()) continue;
            double low = measured.front().ratio, high = low, peak = 0, bound = 1e300;
            for (const Measured& one : measured) {
                low = std::min(low, one.ratio);
                high = std::max(high, one.ratio);
                peak = std::max(peak, one.peak_mib);
                bound = std::min(bound, one.other_peak_mib + frame_mib(sizes[size]));
            }
            const bool has_goal = size > 0;  // 4K and 8K
            std::string goal = "";
            if (has_goal) {
                ++goals;
                goals_met += high <= ratio_goal ? 1 : 0;
                stretch_met += high <= ratio_stretch ? 1 : 0;
                goal = high <= ratio_stretch ? "met, stretch too" : high <= ratio_goal ? "met" : "NOT MET";
            }
            bool kept = true;
            for (const Measured& one : measured) kept = kept && one.peak_mib <= one.other_peak_mib + frame_mib(sizes[size]);
            if (has_goal) {
                ++bounds;
                bounds_kept += kept ? 1 : 0;
            }
            std::printf("| %s | %s | %.2f-%.2f | %s | %.1f MiB | %.1f MiB | %s |\n", kinds[kind].name, sizes[size], low,
                        high, goal.c_str(), peak, bound, kept ? "kept" : "NOT KEPT");
        }
    }
    std::printf("Ratio goal met on %d of %d rows (stretch on %d); memory bound kept on %d of %d\n", goals_met, goals,
                stretch_met, bounds_kept, bounds);
    return failed ? 1 : 0;
}
