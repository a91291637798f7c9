// SPDX-License-Identifier: MIT
// Counts that stop at INT32_MAX instead of wrapping round to negative
// numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

// The scanner's counts are signed 32-bit, as the interface reports them. A
// run long or large enough to pass INT32_MAX stops there: a total that wrapped
// round to a negative number would be worse than useless, and signed overflow
// is undefined behaviour besides.
namespace kiv::saturating {

inline constexpr std::int32_t count_limit = std::numeric_limits<std::int32_t>::max();

// `count` + `added` for counts of 0 or more, at most count_limit.
constexpr std::int32_t add(std::int32_t count, std::int32_t added) {
    return added > count_limit - count ? count_limit : count + added;
}

// The same on a counter that another thread may reset meanwhile; returns the
// value it stored.
inline std::int32_t add(std::atomic<std::int32_t>& counter, std::int32_t added) {
    std::int32_t current = counter.load();
    std::int32_t next = add(current, added);
    while (!counter.compare_exchange_weak(current, next)) next = add(current, added);
    return next;
}

// A pixel count as a count: at most count_limit.
constexpr std::int32_t count_of(std::uint32_t pixels) {
    return pixels > static_cast<std::uint32_t>(count_limit) ? count_limit : static_cast<std::int32_t>(pixels);
}

}  // namespace kiv::saturating
