// SPDX-License-Identifier: MIT
// Test hook of thread_sleep; the library exports it, the installed kit
// leaves it out.
#pragma once

#include <chrono>

#include "kiv/kiv_export.h"

namespace kiv::utils {

// Makes a unit of thread_sleep last `unit`, and `idle_unit` once a thread
// idles, from now on; equal ones make the unit fixed. So a benchmark can weigh
// candidate units against each other with the scanner's own worker.
KIV_API void set_thread_sleep_units(std::chrono::microseconds unit, std::chrono::microseconds idle_unit);

}  // namespace kiv::utils
