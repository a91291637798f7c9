// SPDX-License-Identifier: MIT
// The process's CPU time on Windows: kernel and user time from GetProcessTimes, added up.
#include <windows.h>

#include "process_cpu_time.h"

namespace kiv_bench {

namespace {
double seconds_of(const FILETIME& time) {  // in 100 ns steps
    // The high half is widened first, since shifting a 32-bit value by 32 is undefined; high 1,
    // low 0 gives about 429.5 s.
    const ULONGLONG steps = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(steps) * 1e-7;
}
}  // namespace

double process_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    // The call requires all four outputs, though only two are summed; failure gives 0.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    return seconds_of(kernel) + seconds_of(user);
}

}  // namespace kiv_bench
