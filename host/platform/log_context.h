// SPDX-License-Identifier: MIT
// Internal to the library: the calling thread's log context as the
// interned name it points at (null for none), so the thread seam can hand
// it to a new thread without copying, and so without a chance to throw.
#pragma once

#include <string>

namespace kiv::detail {

const std::string* current_log_context();
void adopt_log_context(const std::string* interned);

}  // namespace kiv::detail
