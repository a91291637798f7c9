// SPDX-License-Identifier: MIT
// The one place where threads touch the operating system: Windows threads on
// Windows, POSIX threads elsewhere.
#pragma once

#include "kiv/kiv_export.h"

namespace kiv::platform {

using ThreadEntry = void (*)(void* argument);

// A joinable thread, or empty. Not copyable; moving leaves the source empty.
//
// A handle never lets a running thread go: destroying it, or moving another
// handle into it, first waits for the thread it holds to end. So the owner
// makes its thread end before that (the scanner raises its worker's stop
// flag); a thread that never ends would keep the owner waiting.
class KIV_API ThreadHandle {
public:
    ThreadHandle() = default;
    ThreadHandle(ThreadHandle&& other) noexcept : native(other.native) { other.native = nullptr; }
    ThreadHandle& operator=(ThreadHandle&& other) noexcept;
    ~ThreadHandle();

    bool empty() const { return native == nullptr; }
    explicit operator bool() const { return !empty(); }

    // Starts `entry(argument)` on a new thread with default attributes and
    // keeps its handle. When the entry returns, the thread ends with exit
    // code 0. Fails, leaving the handle empty, when the system cannot make
    // the thread or this handle already holds one.
    bool create(ThreadEntry entry, void* argument);

    // Waits without time limit for the thread to end, releases its handle and
    // leaves this one empty. Does nothing when empty.
    void join();

private:
    void* native = nullptr;
};

}  // namespace kiv::platform
