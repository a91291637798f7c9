// SPDX-License-Identifier: MIT
// Test hooks of the thread seam; the library exports them, the installed kit
// leaves them out.
#pragma once

#include "kiv/kiv_export.h"

namespace kiv::platform {

// Makes the next `count` calls of ThreadHandle::create fail, as an operating
// system out of threads would; for tests of the failure paths.
KIV_API void fail_next_thread_creations(unsigned count);
// How many of those failures are still to come.
KIV_API unsigned pending_thread_creation_failures();

}  // namespace kiv::platform
