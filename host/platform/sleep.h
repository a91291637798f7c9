// SPDX-License-Identifier: MIT
// The one place where sleeping touches the operating system: a
// high-resolution waitable timer on Windows, nanosleep with a tight timer
// slack on Linux.
#pragma once

#include <chrono>

namespace kiv::platform {

// Sleeps for at least `duration`, and for as little longer as the system
// allows.
void sleep_for(std::chrono::microseconds duration);

}  // namespace kiv::platform
