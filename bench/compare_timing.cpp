// Times `artifact-scan compare` against another image-diff command on the
// PNG pairs make_png_pairs wrote, as whole processes, side by side: the two
// commands run in turn (A B A B ...), so both meet the same conditions on a
// shared machine, and each pair of runs gives one ratio. It prints the
// medians, the ratio, and the compare's peak memory in frames per image.
//
//   kiv_compare_timing RUNS PAIRS_FOLDER ARTIFACT_SCAN [OTHER_COMMAND...]
//
// PAIRS_FOLDER holds one folder per size (1920x1080, ...), each with
// noisy.png, changed.png and identical.png. Without OTHER_COMMAND only
// artifact-scan is timed. Exits with 1 when a command fails or reports the
// wrong verdict (differences, or none, where the pair has the other).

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

struct Size {
    const char* name;
    double frame_mib;  // one RGBA8 frame
    bool has_target;   // the ratio must be at most 1 here
};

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
    const Size sizes[] = {{"1920x1080", 1920.0 * 1080 * 4 / (1 << 20), false},
                          {"3840x2160", 3840.0 * 2160 * 4 / (1 << 20), true},
                          {"7680x4320", 7680.0 * 4320 * 4 / (1 << 20), true}};
    constexpr double frames_per_image_bound = 3;
    constexpr double ratio_target = 1.0;
    bool failed = false;
    int targets = 0;
    int met = 0;
    const std::string other_name = other.empty() ? "" : std::filesystem::path(other.front()).filename().string();
    std::printf("artifact-scan compare%s%s: wall-clock medians of %d runs, in turn; ratio = median of the "
                "run-by-run ratios\n",
                other.empty() ? "" : " against ", other_name.c_str(), runs);
    for (const Size& size : sizes) {
        for (const char* second : {"changed", "identical"}) {
            const std::string base = folder + "/" + size.name + "/";
            const std::string first_file = base + "noisy.png";
            const std::string second_file = base + second + ".png";
            const bool differ = std::string(second) == "changed";
            std::vector<std::string> ours = {artifact_scan, "compare", first_file, second_file};
            std::vector<std::string> theirs = other;
            if (!theirs.empty()) theirs.insert(theirs.end(), {first_file, second_file});

            std::vector<double> our_seconds, their_seconds, ratios, peaks;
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
                ratios.push_back(mine.seconds / other_run.seconds);
            }
            if (our_seconds.empty()) continue;
            const double peak = *std::max_element(peaks.begin(), peaks.end());
            const double frames_per_image = peak / (2 * size.frame_mib);
            std::printf("%-9s noisy vs %-9s  artifact-scan %6.3f s", size.name, second, median(our_seconds));
            if (!ratios.empty()) {
                const double ratio = median(ratios);
                std::printf("  %s %6.3f s  ratio %5.2f", other_name.c_str(), median(their_seconds), ratio);
                if (size.has_target) {
                    ++targets;
                    met += ratio <= ratio_target ? 1 : 0;
                    std::printf(" (target <= %.2f: %s)", ratio_target, ratio <= ratio_target ? "met" : "NOT MET");
                }
            }
            std::printf("  peak %6.1f MiB = %4.2f frames per image (bound %.0f: %s)\n", peak, frames_per_image,
                        frames_per_image_bound, frames_per_image <= frames_per_image_bound ? "kept" : "NOT KEPT");
        }
    }
    if (targets > 0) std::printf("Targets met: %d of %d\n", met, targets);
    return failed ? 1 : 0;
}
