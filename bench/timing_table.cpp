// SPDX-License-Identifier: MIT
// Shuffled, repeated timing of the plain timing programs' cases, and their figures files.
#include "timing_table.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "process_cpu_time.h"

namespace kiv_bench {

namespace {

// Times a set of cases and keeps their medians as text. time_cases runs each case once as a
// warm-up, then passes every case to repeat in each shuffled round and reduces the collected
// per-run times to one median a case. write_figures and read_figures use the same field order, so
// the two must change together.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Repetition {
    double seconds = -1;  // of one run; negative when a run failed
    double cpu_seconds = 0;
};

// One repetition: as many runs as fill the repetition's time, timed as a whole.
Repetition repeat(const TimedCase& timed, double repetition_seconds) {
    int runs = 0;
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    // The test comes after the body, so runs is at least 1 when it divides below. With 0.03 s to
    // fill and runs of 0.008 s, the loop ends after four runs, at about 0.032 s.
    do {
        if (!timed.run_once()) return {};
        ++runs;
    } while (seconds_since(start) < repetition_seconds);
    const double seconds = seconds_since(start);
    return {seconds / runs, (process_cpu_seconds() - cpu_start) / runs};
}

// Takes the element at size / 2 after sorting: index 7 of 15, or the upper of the middle two for
// an even count. The vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

std::vector<Figure> time_cases(const std::vector<TimedCase>& cases, const TimingSettings& settings, bool& wrong) {
    // run_once stands left of the ||, so it is called even when wrong is already true.
    for (const TimedCase& one : cases) wrong = !one.run_once() || wrong;  // warm-up
    std::vector<std::vector<double>> seconds(cases.size());
    std::vector<std::vector<double>> cpu_seconds(cases.size());
    std::vector<std::size_t> order(cases.size());
    std::mt19937 random(2024);
    // At least one round runs even for a setting of 0, so median gets a value for each case.
    for (int repetition = 0; repetition < std::max(settings.repetitions, 1); ++repetition) {
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (const std::size_t index : order) {
            const Repetition result = repeat(cases[index], settings.repetition_seconds);
            if (result.seconds < 0) wrong = true;
            seconds[index].push_back(result.seconds);
            cpu_seconds[index].push_back(result.cpu_seconds);
        }
    }
    std::vector<Figure> figures;
    for (std::size_t index = 0; index < cases.size(); ++index)
        figures.push_back({median(seconds[index]), std::max(median(cpu_seconds[index]), 0.0), cases[index].bytes,
                           cases[index].has_target, cases[index].calls, cases[index].threaded});
    return figures;
}

bool write_figures(const std::string& path, const std::vector<TimedCase>& cases, const std::vector<Figure>& figures) {
    std::ofstream out(path);
    for (std::size_t index = 0; index < cases.size() && index < figures.size(); ++index)
        out << cases[index].name << ' ' << figures[index].seconds << ' ' << figures[index].cpu_seconds << ' '
            << figures[index].bytes << ' ' << figures[index].has_target << ' ' << figures[index].calls << ' '
            << figures[index].threaded << '\n';
    // Closing flushes the buffer, so a failure of the last write still shows in the state
    // returned.
    out.close();
    return static_cast<bool>(out);
}

std::vector<std::pair<std::string, Figure>> read_figures(const std::string& path) {
    std::vector<std::pair<std::string, Figure>> figures;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        Figure figure;
        // The name ends at the first whitespace, so a case name must hold none. A line with a
        // missing or unreadable field, or with zero calls, is skipped.
        if (fields >> name >> figure.seconds >> figure.cpu_seconds >> figure.bytes >> figure.has_target >>
                figure.calls >> figure.threaded &&
            figure.calls > 0)
            figures.emplace_back(name, figure);
    }
    return figures;
}

}  // namespace kiv_bench
