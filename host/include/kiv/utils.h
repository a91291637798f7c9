#pragma once

#include "kiv/kiv_export.h"

namespace kiv::utils {

// Puts the calling thread to sleep for about `milliseconds` ms.
KIV_API void thread_sleep(unsigned milliseconds);

}  // namespace kiv::utils
