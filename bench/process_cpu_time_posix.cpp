// SPDX-License-Identifier: MIT
// The process's CPU time on POSIX systems, from the process CPU-time clock.
#include <time.h>

#include "process_cpu_time.h"

namespace kiv_bench {

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Seconds and nanoseconds are added as doubles, so 2 s and 500000000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace kiv_bench
