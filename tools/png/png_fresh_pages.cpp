// SPDX-License-Identifier: MIT
// Populating the pages of a fresh image buffer on a few threads at once.

#include "png/png_fresh_pages.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/system_calls.h"

namespace artifact_scan::png {

void populate_fresh_pages(void* begin, std::size_t size) {
    // Below this a thread costs more than it saves.
    constexpr std::size_t bytes_worth_a_thread = std::size_t{4} << 20;
    // The kernel populates pages side by side on about this many threads
    // before they queue for its locks (measured on 32 MiB: 13 ms on one
    // thread, 3 on two, 2 on four, no better on eight).
    constexpr std::size_t most_threads = 4;
    const std::size_t threads = std::min(most_threads, std::max<std::size_t>(1, size / bytes_worth_a_thread));
    auto* const bytes = static_cast<std::uint8_t*>(begin);
    const std::size_t part = size / threads;
    std::vector<std::jthread> helpers;
    std::size_t start = 0;
    for (std::size_t index = 1; index < threads; ++index, start += part) {
        try {
            helpers.emplace_back([at = bytes + start, part] { populate_pages(at, part); });
        } catch (const std::system_error&) {
            break;  // the rest on this thread
        }
    }
    populate_pages(bytes + start, size - start);
}

}  // namespace artifact_scan::png
