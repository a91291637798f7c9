// SPDX-License-Identifier: MIT
// Populating fresh pages with madvise, on a few threads at once.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "kiv/fresh_pages.h"

namespace kiv {

namespace {

void populate(void* begin, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    // madvise takes whole pages: those the range covers entirely.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(page - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)size;
#endif
}

}  // namespace

void populate_fresh_pages(void* begin, std::size_t size) {
    // Below this a thread costs more than it saves.
    constexpr std::size_t bytes_worth_a_thread = std::size_t{4} << 20;
    // The kernel populates pages side by side on about this many threads
    // before they queue for its locks (32 MiB: 13 ms on one thread, 3 on
    // two, 2 on four, no better on eight).
    constexpr std::size_t most_threads = 4;
    if (size < bytes_worth_a_thread) return;
    const std::size_t threads = std::min(most_threads, size / bytes_worth_a_thread);
    auto* const bytes = static_cast<std::uint8_t*>(begin);
    const std::size_t part = size / threads;
    std::vector<std::thread> helpers;
    std::size_t start = 0;
    for (std::size_t index = 1; index < threads; ++index, start += part) {
        try {
            helpers.emplace_back(populate, bytes + start, part);
        } catch (const std::system_error&) {
            break;  // the rest on this thread
        }
    }
    populate(bytes + start, size - start);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace kiv
