// SPDX-License-Identifier: MIT
// What every platform's threads share: the start that carries the log context to a new
// thread, the handle's join before it lets go, and the test hook that fails creations.
#include <atomic>
#include <new>

#include "kiv/thread.h"
#include "kiv/thread_failures.h"
#include "platform/log_context.h"
#include "platform/thread_start.h"

namespace kiv::platform {

namespace {
std::atomic<unsigned> injected_failures{0};
}  // namespace

void fail_next_thread_creations(unsigned count) { injected_failures.store(count); }

unsigned pending_thread_creation_failures() { return injected_failures.load(); }

bool take_injected_thread_failure() {
    unsigned left = injected_failures.load();
    while (left > 0)
        if (injected_failures.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

ThreadStart* new_thread_start(ThreadEntry entry, void* argument) {
    return new (std::nothrow) ThreadStart{entry, argument, detail::current_log_context()};
}

void run_thread_start(ThreadStart* raw_start) {
    const ThreadStart start = *raw_start;
    delete raw_start;
    detail::adopt_log_context(start.log_context);
    start.entry(start.argument);
}

ThreadHandle::~ThreadHandle() { join(); }

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
    if (this != &other) {
        join();
        native = other.native;
        other.native = nullptr;
    }
    return *this;
}

}  // namespace kiv::platform
