// SPDX-License-Identifier: MIT
// Registration of the benchmark cases. Every case is named "<what>/<width>x<height>", times
// wall-clock time and reports bytes per second: a comparison counts both frames' bytes, a
// capture or copy counts one frame.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_frames.h"

namespace kiv_bench {

void register_baselines(const FrameSize& size);
void register_comparisons(const FrameSize& size);
void register_scans(const FrameSize& size);

// The case's full name for a size.
inline std::string case_name(const std::string& what, const FrameSize& size) { return what + "/" + size.name(); }

// Bytes of `frames` frames of the size, for SetBytesProcessed.
inline std::int64_t frame_bytes(const FrameSize& size, int frames) {
    return static_cast<std::int64_t>(size.pixels()) * 4 * frames;
}

// The value, kept from being optimised away. Through a const reference: the
// overload of DoNotOptimize for a mutable value in this library version
// (1.7) can lose the value under GCC with the sanitizers.
template <class T>
T kept(const T& value) {
    benchmark::DoNotOptimize(value);
    return value;
}

}  // namespace kiv_bench
