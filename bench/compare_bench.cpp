// SPDX-License-Identifier: MIT
// The comparison itself: count_artifacts and find_first_artifact through the
// loaded module's virtual interface, the free functions of the pixel pass on
// the baselines' buffers, and the worker's pass with its stop test between blocks.

#include <atomic>
#include <optional>

#include "bench_cases.h"
#include "pixel_compare.h"

namespace kiv_bench {

namespace {

// Registers the comparison cases for one frame size. The register functions only build a name and
// hand a lambda to the benchmark library; the lambdas run later, fetch the shared buffers with
// BenchFrames::get, time one kind of call and then check its last result against the known answer.
// Frame selects which texture is compared, and through texture_of and expected_count also what the
// answer must be. A wrong answer marks the case as failed through SkipWithError.
enum class Frame { identical, sparse, last_row };

// Part of the case name: "full" looks at every pixel, "fast" at the even indices only.
const char* stride_name(bool fast_scan) { return fast_scan ? "fast" : "full"; }
const char* frame_name(Frame frame) {
    switch (frame) {
        case Frame::identical: return "identical";
        case Frame::sparse: return "sparse";
        case Frame::last_row: return "last_row";
    }
    // Reached only by a value outside the three enumerators, as are the returns after the switches
    // below.
    return "";
}

kiv::Texture* texture_of(BenchFrames& frames, Frame frame) {
    switch (frame) {
        case Frame::identical: return frames.identical;
        case Frame::sparse: return frames.sparse;
        case Frame::last_row: return frames.last_row;
    }
    return nullptr;
}

// The sparse counts come from the plain loop in the BenchFrames constructor. The last_row answer
// is 1 for both strides because its changed pixel has an even index, 2072640 at 1920x1080.
int expected_count(const BenchFrames& frames, Frame frame, bool fast_scan) {
    switch (frame) {
        case Frame::identical: return 0;
        case Frame::sparse: return fast_scan ? frames.sparse_count_fast : frames.sparse_count_full;
        case Frame::last_row: return 1;
    }
    return -1;
}

void register_count_artifacts(const FrameSize& size, bool fast_scan, Frame frame) {
    const std::string what = std::string("count_artifacts/") + stride_name(fast_scan) + "/" + frame_name(frame);
    // Captures by value, since the lambda runs after this function has returned. The library may
    // call it several times while it settles on an iteration count; get() then returns the same
    // frames.
    benchmark::RegisterBenchmark(case_name(what, size).c_str(), [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        kiv::ArtifactScannerInterface* scanner = frames.scanner;
        kiv::Texture* texture = texture_of(frames, frame);
        // No frame has -1 as its expected count, so an unset result cannot pass the check.
        int count = -1;
        for (auto _ : state) {
            count = kept(scanner->count_artifacts(texture, fast_scan));
        }
        // Checked after the timed loop, so the check costs the measurement nothing; only the last
        // iteration's count is looked at.
        if (count != expected_count(frames, frame, fast_scan)) state.SkipWithError("wrong count of artifacts");
        // Both whole frames are counted for the fast stride too, although it compares only every
        // second pixel. The rates of the two strides therefore compare as time per frame, not as
        // bytes actually read.
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void register_find_first_artifact(const FrameSize& size, bool fast_scan, Frame frame) {
    const std::string what = std::string("find_first_artifact/") + stride_name(fast_scan) + "/" + frame_name(frame);
    benchmark::RegisterBenchmark(case_name(what, size).c_str(), [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        kiv::ArtifactScannerInterface* scanner = frames.scanner;
        kiv::Texture* texture = texture_of(frames, frame);
        bool found = false;
        for (auto _ : state) {
            found = kept(scanner->find_first_artifact(texture, fast_scan));
        }
        // Every frame except identical holds a difference that both strides can meet, so the
        // expected answer does not depend on fast_scan.
        if (found != (frame != Frame::identical)) state.SkipWithError("wrong result of find_first_artifact");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// Calls the free function on reference_copy and identical, the same two buffers the memcmp
// baseline reads, so its time can be set directly against that baseline.
void register_count_differences(const FrameSize& size, bool fast_scan) {
    const std::string what = std::string("count_differences/") + stride_name(fast_scan) + "/identical";
    benchmark::RegisterBenchmark(case_name(what, size).c_str(), [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const kiv::vec4u8* reference = BenchFrames::pixels(frames.reference_copy);
        const kiv::vec4u8* frame = BenchFrames::pixels(frames.identical);
        kiv::pixel_compare::CountResult result;
        for (auto _ : state) {
            // The length is in pixels, not bytes: 2073600 for 1920x1080, where memcmp gets four
            // times that.
            result = kept(kiv::pixel_compare::count_differences(reference, frame, size.pixels(), fast_scan));
        }
        if (result.count != 0) state.SkipWithError("identical frames have differences");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// Each compiled version of the counting and finding passes this CPU runs,
// called directly, so the versions can be told apart (the cases above use
// the chosen one).
void register_pass_version(const FrameSize& size, const kiv::pixel_compare::PixelPassVersion& version,
                           bool fast_scan) {
    const std::string stride = std::string("/") + stride_name(fast_scan) + "/identical";
    // The name reads version/NAME/count/full/identical/1920x1080, with find in place of count for
    // the second case. The capture copies the version object itself, although the parameter is a
    // reference, so the lambda does not depend on the caller's list staying alive.
    benchmark::RegisterBenchmark(case_name(std::string("version/") + version.name + "/count" + stride, size).c_str(),
                                 [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const kiv::vec4u8* reference = BenchFrames::pixels(frames.reference_copy);
        const kiv::vec4u8* frame = BenchFrames::pixels(frames.identical);
        kiv::pixel_compare::CountResult result;
        for (auto _ : state) {
            result = kept(version.count_differences(reference, frame, size.pixels(), fast_scan));
        }
        if (result.count != 0) state.SkipWithError("identical frames have differences");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(case_name(std::string("version/") + version.name + "/find" + stride, size).c_str(),
                                 [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const kiv::vec4u8* reference = BenchFrames::pixels(frames.reference_copy);
        const kiv::vec4u8* frame = BenchFrames::pixels(frames.identical);
        // Zero is a valid pixel index, so "nothing found" has its own value, no_difference, and
        // the check below compares with that.
        std::uint32_t first = 0;
        for (auto _ : state) {
            first = kept(version.find_first_difference(reference, frame, size.pixels(), fast_scan));
        }
        if (first != kiv::pixel_compare::no_difference) state.SkipWithError("identical frames have differences");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// The worker's pass on its own, on identical frames: what one hand-over costs
// the worker thread, without the wake-up from its idle sleep.
void register_worker_pass(const FrameSize& size, bool fast_scan) {
    const std::string what = std::string("worker_pass/") + stride_name(fast_scan) + "/identical";
    benchmark::RegisterBenchmark(case_name(what, size).c_str(), [=](benchmark::State& state) {
        BenchFrames& frames = BenchFrames::get(size);
        const kiv::vec4u8* reference = BenchFrames::pixels(frames.reference_copy);
        const kiv::vec4u8* frame = BenchFrames::pixels(frames.identical);
        // Never raised, so each pass runs to the end of the frame and the time includes the tests
        // of the flag.
        const std::atomic<bool> stop_requested{false};
        bool found = false;
        for (auto _ : state) {
            // The whole optional goes through kept(), so the index inside it has to be computed as
            // well; has_value() then reduces it to found or not.
            found = kept(kiv::pixel_compare::find_first_difference_unless_stopped(reference, frame, size.pixels(),
                                                                                 fast_scan, stop_requested))
                        .has_value();
        }
        if (found) state.SkipWithError("identical frames have differences");
        state.SetBytesProcessed(state.iterations() * frame_bytes(size, 2));
    })->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void register_comparisons(const FrameSize& size) {
    for (const bool fast_scan : {false, true}) {
        register_count_artifacts(size, fast_scan, Frame::identical);
        register_count_artifacts(size, fast_scan, Frame::sparse);
        register_count_differences(size, fast_scan);
        register_find_first_artifact(size, fast_scan, Frame::identical);
        register_worker_pass(size, fast_scan);
        // Only versions this CPU can run are registered, so the set of version cases can differ
        // between machines.
        for (const auto& version : kiv::pixel_compare::runnable_versions())
            register_pass_version(size, version, fast_scan);
    }
    // The slow end of a successful search: at 1920x1080 the only difference sits at index 2072640
    // of 2073600, so a search from the front passes nearly the whole frame before it can stop.
    // Registered for the full stride alone.
    register_find_first_artifact(size, false, Frame::last_row);
}

}  // namespace kiv_bench
