// SPDX-License-Identifier: MIT
// What a host's thread pays per frame: scan_frame (capture and count) and
// scan_frame_async (capture and hand-over), on the software renderer. And the
// worker seen from outside: one hand-over until its result is published.

#include <chrono>
#include <thread>

#include "bench_cases.h"

namespace kiv_bench {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any scan of these sizes, short enough to end a broken run.
constexpr auto hand_over_deadline = std::chrono::seconds(10);

const char* stride_name(bool fast_scan) { return fast_scan ? "fast" : "full"; }

void register_scan_frame(const FrameSize& size, bool fast_scan) {
    const std::string what = std::string("scan_frame/") + stride_name(fast_scan);
    benchmark::RegisterBenchmark(case_name(what, size).c_str(), [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        bool scanned = true;
        for (auto _ : state) {
            scanned = frames.scanner->scan_frame(frames.renderer.get(), fast_scan) && scanned;
        }
        if (!scanned || frames.scanner->get_num_artifacts() != 0) state.SkipWithError("scan_frame failed");
        // The capture moves one frame; the count reads two.
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 3));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// Calls scan_frame_async until a call is accepted, and times that call alone.
// A call is accepted only once the worker has published the previous scan,
// so the waiting is the worker's time and stays outside the measurement;
// the refused calls before it capture nothing and are not counted.
bool accepted_scan_frame_async(BenchFrames& frames, bool fast_scan, double& seconds) {
    const auto deadline = Clock::now() + hand_over_deadline;
    while (Clock::now() < deadline) {
        const auto start = Clock::now();
        const bool accepted = frames.async_scanner->scan_frame_async(frames.renderer.get(), fast_scan);
        const auto end = Clock::now();
        if (accepted) {
            seconds = std::chrono::duration<double>(end - start).count();
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

void register_scan_frame_async(const FrameSize& size, bool fast_scan) {
    const std::string what = std::string("scan_frame_async/") + stride_name(fast_scan);
    benchmark::RegisterBenchmark(case_name(what, size).c_str(), [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        // The first hand-over of a run starts the worker thread; that is a
        // once-per-scanner cost, not a per-frame one.
        double seconds = 0;
        bool accepted = accepted_scan_frame_async(frames, fast_scan, seconds);
        for (auto _ : state) {
            if (!accepted_scan_frame_async(frames, fast_scan, seconds)) {
                accepted = false;
                break;
            }
            state.SetIterationTime(seconds);
        }
        // Each hand-over took the previous scan of identical frames into account.
        const bool clean = frames.async_scanner->get_num_artifacts() == 0;
        frames.async_scanner->stop_scan_thread();  // no worker runs under the next case
        if (!accepted) state.SkipWithError("no hand-over was accepted");
        else if (!clean) state.SkipWithError("the worker reported an artifact");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 1));
    })->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// Hands the same host texture over again and again, each as soon as the
// previous result is published: one iteration is one hand-over until its
// publication, including the worker's wake-up from its 2 ms idle sleep.
void register_hand_over(const FrameSize& size, bool fast_scan) {
    const std::string what = std::string("worker_hand_over_to_publication/") + stride_name(fast_scan) + "/identical";
    benchmark::RegisterBenchmark(case_name(what, size).c_str(), [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        kiv::ArtifactScannerInterface* scanner = frames.async_scanner;
        auto hand_over = [&] {
            const auto deadline = Clock::now() + hand_over_deadline;
            while (!scanner->start_async_scan(frames.identical, fast_scan)) {
                if (Clock::now() > deadline) return false;
                std::this_thread::yield();
            }
            return true;
        };
        bool accepted = hand_over();  // starts the worker thread
        for (auto _ : state) {
            if (!hand_over()) {
                accepted = false;
                break;
            }
        }
        const bool clean = scanner->get_num_artifacts() == 0;
        scanner->stop_scan_thread();
        if (!accepted) state.SkipWithError("no hand-over was accepted");
        else if (!clean) state.SkipWithError("the worker reported an artifact");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void register_scans(const FrameSize& size) {
    for (const bool fast_scan : {false, true}) {
        register_scan_frame(size, fast_scan);
        register_scan_frame_async(size, fast_scan);
        register_hand_over(size, fast_scan);
    }
}

}  // namespace kiv_bench
