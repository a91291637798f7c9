// SPDX-License-Identifier: MIT
// The limits the scanner is measured against, on the same buffers: memcmp of
// the two pixmaps (a pass over two frames at memory speed), memcpy of one
// frame (a capture at memory speed), and the two passes an image library
// typically makes (a difference image, then a count of its non-zero pixels).
//
// And memcpy in the conditions of an asynchronous capture: a plain memcpy
// repeated in a loop finds its buffers in this core's caches, while a capture
// of scan_frame_async follows a pass of the worker thread, on another core,
// over the very frame it overwrites. That baseline runs the same hand-over
// with memcpy in place of the capture and memcmp in place of the worker's
// pass, so the two can be told apart.

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kiv/utils.h"

#include "bench_cases.h"

namespace kiv_bench {

namespace {

void absolute_difference(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out[i] = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
}

std::uint32_t count_non_zero(const kiv::vec4u8* pixels, std::size_t count) {
    std::uint32_t non_zero = 0;
    for (std::size_t i = 0; i < count; ++i) non_zero += pixels[i] != kiv::vec4u8{} ? 1 : 0;
    return non_zero;
}

// A thread that idles as the scanner's worker does (thread_sleep(2)) and, when
// asked, reads two buffers with memcmp, then reports that it is done.
class PassThread {
public:
    PassThread(const void* first, const void* second, std::size_t bytes)
        : thread_([this, first, second, bytes] { run(first, second, bytes); }) {}
    ~PassThread() {
        quit_.store(true, std::memory_order_release);
        thread_.join();
    }
    PassThread(const PassThread&) = delete;
    PassThread& operator=(const PassThread&) = delete;

    // Hands a pass over and waits until it is done.
    void pass() {
        requested_.store(true, std::memory_order_release);
        while (requested_.load(std::memory_order_acquire)) std::this_thread::yield();
    }

private:
    void run(const void* first, const void* second, std::size_t bytes) {
        while (!quit_.load(std::memory_order_acquire)) {
            if (!requested_.load(std::memory_order_acquire)) {
                kiv::utils::thread_sleep(2);
                continue;
            }
            benchmark::DoNotOptimize(std::memcmp(first, second, bytes));
            requested_.store(false, std::memory_order_release);
        }
    }

    std::atomic<bool> requested_{false};  // raised by pass(), lowered by this thread when done
    std::atomic<bool> quit_{false};       // raised by the destructor
    std::thread thread_;
};

}  // namespace

void register_baselines(const FrameSize& size) {
    benchmark::RegisterBenchmark(case_name("memcmp", size).c_str(), [size](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const void* reference = frames.reference_copy->get_pixmap_u8_ptr();
        const void* frame = frames.identical->get_pixmap_u8_ptr();
        const std::size_t bytes = static_cast<std::size_t>(frame_bytes(size, 1));
        int result = 0;
        for (auto _ : state) {
            result = kept(std::memcmp(reference, frame, bytes));
        }
        if (result != 0) state.SkipWithError("identical frames compared unequal");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark(case_name("memcpy", size).c_str(), [size](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const void* frame = frames.identical->get_pixmap_u8_ptr();
        void* copy = frames.scratch->get_pixmap_u8_ptr();
        const std::size_t bytes = static_cast<std::size_t>(frame_bytes(size, 1));
        for (auto _ : state) {
            std::memcpy(copy, frame, bytes);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 1));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark(case_name("two_pass_diff_count", size).c_str(), [size](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const std::uint8_t* reference = frames.reference_copy->get_pixmap_u8_ptr();
        const std::uint8_t* frame = frames.identical->get_pixmap_u8_ptr();
        std::uint8_t* difference = frames.scratch->get_pixmap_u8_ptr();
        const std::size_t bytes = static_cast<std::size_t>(frame_bytes(size, 1));
        std::uint32_t count = 0;
        for (auto _ : state) {
            absolute_difference(reference, frame, difference, bytes);
            count = kept(count_non_zero(reinterpret_cast<const kiv::vec4u8*>(difference), size.pixels()));
        }
        if (count != 0) state.SkipWithError("identical frames have differences");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);

    const std::string after_pass = case_name("memcpy_after_pass_on_other_thread", size);
    benchmark::RegisterBenchmark(after_pass.c_str(), [size](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const void* frame = frames.identical->get_pixmap_u8_ptr();
        void* copy = frames.scratch->get_pixmap_u8_ptr();
        const std::size_t bytes = static_cast<std::size_t>(frame_bytes(size, 1));
        PassThread other(frames.reference_copy->get_pixmap_u8_ptr(), copy, bytes);
        for (auto _ : state) {
            other.pass();
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(copy, frame, bytes);
            benchmark::ClobberMemory();
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 1));
    })->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace kiv_bench
