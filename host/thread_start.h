#pragma once

#include "kiv/thread.h"

// Internal to the thread seam: what every platform's ThreadHandle::create shares.
namespace kiv::platform {

// What a new thread needs before it can run its entry; the new thread frees it.
struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};

// True when a test asked this creation to fail.
bool take_injected_thread_failure();

}  // namespace kiv::platform
