// SPDX-License-Identifier: MIT
// The worker's idle step weighed for several units of thread_sleep: how many
// hand-overs a second the worker takes at 1920x1080, each as soon as the
// previous scan is published, against what the worker costs while it idles.
// A plain program, so the same source runs natively and, built with the
// cross compiler, as the DLL under Wine.
//
//   kiv_hand_over_timing [--idle-seconds S] [--paced-seconds P] [UNIT_US[:IDLE_UNIT_US]...]
//
// For each candidate (a unit, and the unit of a thread that idles; one
// figure is a fixed unit): the length of one thread_sleep(2) as the system
// gives it, the hand-over rate of both strides, and the process's CPU time
// over S seconds (default 10) in which the worker has nothing to do and the
// main thread sleeps. Then, with the library's units, a host's pace: a frame
// handed over at 30, 60 and 144 frames/s for P seconds each (default 5),
// and the worker's CPU time beyond its scans' own; and a host that draws
// for a while before each hand-over (offering again every 100 µs while the
// worker is busy, as artifact-scan does), against the rate drawing alone
// allows. Exits with 1 when a hand-over was never accepted or a scan
// reported an artifact.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_frames.h"
#include "kiv/thread_sleep_unit.h"
#include "kiv/utils.h"
#include "process_cpu_time.h"

namespace {

using Clock = std::chrono::steady_clock;
using kiv_bench::BenchFrames;

constexpr double hand_over_goal = 2000;  // per second, at 1920x1080
constexpr double idle_goal = 1.0;        // % of one core, at most
constexpr double paced_goal = 1.0;       // % of one core beyond the scans, at 60 frames/s
constexpr double hand_over_seconds = 1.0;
constexpr auto hand_over_deadline = std::chrono::seconds(10);

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The mean length of one thread_sleep(2), as the worker's idle step while it
// is busy: each step here comes fresh from 100 µs of work, more than
// thread_sleep takes for work on any platform.
double idle_step_seconds() {
    constexpr int steps = 100;
    double slept = 0;
    for (int step = 0; step < steps; ++step) {
        const auto start = Clock::now();
        kiv::utils::thread_sleep(2);
        slept += seconds_since(start);
        const auto busy_until = Clock::now() + std::chrono::microseconds(100);
        while (Clock::now() < busy_until) {
        }
    }
    return slept / steps;
}

// Hand-overs a second of an identical frame, each as soon as the previous
// scan is published; 0 when one was never accepted or one found something.
double hand_overs_per_second(BenchFrames& frames, bool fast_scan) {
    kiv::ArtifactScannerInterface& scanner = *frames.async_scanner;
    auto hand_over = [&] {
        const auto deadline = Clock::now() + hand_over_deadline;
        while (!scanner.start_async_scan(frames.identical, fast_scan)) {
            if (Clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    };
    if (!hand_over()) return 0;  // the worker is there from now on
    int count = 0;
    bool accepted = true;
    const auto start = Clock::now();
    while (accepted && seconds_since(start) < hand_over_seconds) {
        accepted = hand_over();
        ++count;
    }
    const double rate = count / seconds_since(start);
    return accepted && scanner.get_num_artifacts() == 0 ? rate : 0;
}

// The process's share of one core while the worker idles: it has published
// its last scan, and nothing else runs but this thread's own long sleep.
double idle_cpu_percent(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last scan is long published
    const double cpu_before = kiv_bench::process_cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (kiv_bench::process_cpu_seconds() - cpu_before) / seconds_since(start) * 100;
}

// Hands an identical frame to the worker at `rate` a second for `seconds`
// (`through_worker`), or scans it on this thread at the same pace, the
// thread sleeping until each frame is due, as a host waiting for its next
// frame does; returns the process's share of a core meanwhile, or -1 when a
// hand-over was never accepted or a scan found something. The scans on this
// thread cost what the worker's own scans do, and the same wake-ups of this
// thread, so the difference between the two is what waiting costs the worker.
double paced_cpu_percent(BenchFrames& frames, double rate, double seconds, bool through_worker) {
    kiv::ArtifactScannerInterface& scanner = through_worker ? *frames.async_scanner : *frames.scanner;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const int count = std::max(1, static_cast<int>(rate * seconds));
    bool sound = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu_before = kiv_bench::process_cpu_seconds();
    const auto start = Clock::now();
    auto due = start;
    for (int frame = 0; frame < count && sound; ++frame) {
        std::this_thread::sleep_until(due);
        if (!through_worker) {
            sound = !scanner.find_first_artifact(frames.identical, false);
        } else {
            const auto deadline = Clock::now() + hand_over_deadline;
            while (sound && !scanner.start_async_scan(frames.identical, false)) {
                sound = Clock::now() <= deadline;
                std::this_thread::yield();
            }
        }
        due += period;
    }
    std::this_thread::sleep_until(due);
    const double percent = (kiv_bench::process_cpu_seconds() - cpu_before) / seconds_since(start) * 100;
    sound = sound && scanner.get_num_artifacts() == 0;
    if (through_worker) scanner.stop_scan_thread();
    return sound ? percent : -1;
}

// Hand-overs a second of a host that works for `draw` before each one, as
// one drawing its next frame does, offering again every 100 µs while the
// worker refuses; 0 when one was never accepted or one found something. A
// worker that takes frames up late, or scans them slowly after a long sleep,
// holds such a host back below one frame per `draw`.
double drawing_host_rate(BenchFrames& frames, std::chrono::microseconds draw, double seconds) {
    kiv::ArtifactScannerInterface& scanner = *frames.async_scanner;
    int count = 0;
    bool accepted = true;
    const auto start = Clock::now();
    while (accepted && seconds_since(start) < seconds) {
        const auto drawn = Clock::now() + draw;
        while (Clock::now() < drawn) {
        }
        const auto deadline = Clock::now() + hand_over_deadline;
        while (accepted && !scanner.start_async_scan(frames.identical, false)) {
            accepted = Clock::now() <= deadline;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ++count;
    }
    const double rate = count / seconds_since(start);
    accepted = accepted && scanner.get_num_artifacts() == 0;
    scanner.stop_scan_thread();
    return accepted ? rate : 0;
}

}  // namespace

int main(int argc, char** argv) {
    double idle_seconds = 10;
    double paced_seconds = 5;
    struct Units {
        long unit;
        long idle_unit;
    };
    std::vector<Units> candidates;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) {
            idle_seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--paced-seconds") == 0 && i + 1 < argc) {
            paced_seconds = std::atof(argv[++i]);
        } else if (const long unit = std::atol(argv[i]); unit > 0) {
            const char* colon = std::strchr(argv[i], ':');
            candidates.push_back({unit, colon != nullptr ? std::atol(colon + 1) : unit});
        } else {
            std::fprintf(stderr, "usage: kiv_hand_over_timing [--idle-seconds S] [--paced-seconds P] [UNIT_US[:IDLE_UNIT_US]...]\n");
            return 2;
        }
    }
    if (candidates.empty()) candidates = {{2000, 2000}, {1000, 1000}, {250, 250}, {100, 100}, {50, 50},
                                          {100, 2000}, {50, 2000}};

    const std::chrono::microseconds library_unit = kiv::utils::thread_sleep_unit();
    const std::chrono::microseconds library_idle_unit = kiv::utils::thread_sleep_idle_unit();
    BenchFrames& frames = BenchFrames::get({1920, 1080});
    std::printf("The worker's idle step thread_sleep(2) for several units, at 1920x1080 (the library's: %lld us,\n"
                "%lld us once idle; goals: >= %.0f hand-overs/s, idle worker < %.1f %% of a core over %.0f s):\n",
                static_cast<long long>(library_unit.count()), static_cast<long long>(library_idle_unit.count()),
                hand_over_goal, idle_goal, idle_seconds);
    std::printf("%8s %8s %10s %10s %10s %10s  %s\n", "unit", "idle", "step", "full /s", "fast /s", "idle CPU",
                "verdict");
    bool failed = false;
    for (const auto& [unit, idle_unit] : candidates) {
        kiv::utils::set_thread_sleep_units(std::chrono::microseconds(unit), std::chrono::microseconds(idle_unit));
        const double step = idle_step_seconds();
        const double full = hand_overs_per_second(frames, false);
        const double fast = hand_overs_per_second(frames, true);
        const double idle = idle_cpu_percent(idle_seconds);
        frames.async_scanner->stop_scan_thread();
        failed = failed || full == 0 || fast == 0;
        const bool rate_met = std::min(full, fast) >= hand_over_goal;
        const bool idle_met = idle < idle_goal;
        std::printf("%5ld us %5ld us %7.3f ms %10.0f %10.0f %8.2f %%  %s%s\n", unit, idle_unit, step * 1e3, full,
                    fast, idle,
                    rate_met && idle_met ? "both goals met"
                    : rate_met           ? "idle CPU NOT MET"
                    : idle_met           ? "hand-over rate NOT MET"
                                         : "neither goal met",
                    std::chrono::microseconds(unit) == library_unit &&
                            std::chrono::microseconds(idle_unit) == library_idle_unit
                        ? "  <- the library's"
                        : "");
    }
    kiv::utils::set_thread_sleep_units(library_unit, library_idle_unit);

    std::printf("\nFrames at a host's pace, the library's units: the process's CPU scanning each on the calling\n"
                "thread, and handing each to the worker (goal at 60 frames/s: the worker costs its scans'\n"
                "own time + <= %.1f %% of a core):\n",
                paced_goal);
    std::printf("%10s %10s %10s %10s  %s\n", "frames/s", "calling", "worker", "beyond", "verdict");
    for (const double rate : {30.0, 60.0, 144.0}) {
        const double calling = paced_cpu_percent(frames, rate, paced_seconds, false);
        const double worker = paced_cpu_percent(frames, rate, paced_seconds, true);
        failed = failed || calling < 0 || worker < 0;
        const double beyond = worker - calling;
        std::printf("%10.0f %8.2f %% %8.2f %% %8.2f %%  %s\n", rate, calling, worker, beyond,
                    rate != 60.0           ? ""
                    : beyond <= paced_goal ? "goal met"
                                           : "goal NOT MET");
    }

    std::printf("\nA host that draws before each hand-over, the library's units:\n");
    std::printf("%10s %12s %12s %8s\n", "draw", "hand-overs/s", "drawing only", "share");
    for (const long draw_us : {300L, 600L, 1000L, 3000L}) {
        const double rate = drawing_host_rate(frames, std::chrono::microseconds(draw_us), std::max(0.25, paced_seconds / 2));
        failed = failed || rate == 0;
        const double ideal = 1e6 / static_cast<double>(draw_us);
        std::printf("%7.1f ms %12.0f %12.0f %6.0f %%\n", draw_us / 1e3, rate, ideal, rate / ideal * 100);
    }
    BenchFrames::release_all();
    if (failed) std::fprintf(stderr, "kiv_hand_over_timing: a hand-over failed or a scan found an artifact\n");
    return failed ? 1 : 0;
}
