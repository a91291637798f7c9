// SPDX-License-Identifier: MIT
// The CPU time the whole process has used so far, user and system, in
// seconds: clock_gettime on POSIX, GetProcessTimes on Windows.
#pragma once

namespace kiv_bench {

double process_cpu_seconds();

}  // namespace kiv_bench
