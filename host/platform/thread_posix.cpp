// SPDX-License-Identifier: MIT
// Threads on POSIX systems: ThreadHandle over a pthread_t, kept on the heap behind the handle.
#include <pthread.h>

#include <new>

#include "kiv/thread.h"
#include "platform/thread_start.h"

namespace kiv::platform {

namespace {

void* run_thread(void* start) {
    run_thread_start(static_cast<ThreadStart*>(start));
    return nullptr;  // exit code 0
}

}  // namespace

bool ThreadHandle::create(ThreadEntry entry, void* argument) {
    if (!empty() || take_injected_thread_failure()) return false;
    ThreadStart* start = new_thread_start(entry, argument);
    auto* thread = new (std::nothrow) pthread_t{};
    if (start == nullptr || thread == nullptr || pthread_create(thread, nullptr, run_thread, start) != 0) {
        delete start;
        delete thread;
        return false;
    }
    native = thread;
    return true;
}

void ThreadHandle::join() {
    if (empty()) return;
    auto* thread = static_cast<pthread_t*>(native);
    pthread_join(*thread, nullptr);
    delete thread;
    native = nullptr;
}

}  // namespace kiv::platform
