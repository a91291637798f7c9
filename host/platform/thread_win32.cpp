// SPDX-License-Identifier: MIT
// Threads on Windows: ThreadHandle over a thread's HANDLE, the thread ended by ExitThread.
#include <windows.h>

#include <new>

#include "kiv/thread.h"
#include "platform/thread_start.h"

namespace kiv::platform {

namespace {

DWORD WINAPI run_thread(LPVOID start) {
    run_thread_start(static_cast<ThreadStart*>(start));
    // Ends the thread here without unwinding this frame, which is fine as run_thread_start has
    // already freed the start.
    ExitThread(0);
}

}  // namespace

bool ThreadHandle::create(ThreadEntry entry, void* argument) {
    // The order matters: a handle already in use is refused before an injected failure is used up.
    if (!empty() || take_injected_thread_failure()) return false;
    ThreadStart* start = new_thread_start(entry, argument);
    if (start == nullptr) return false;
    HANDLE thread = CreateThread(nullptr, 0, run_thread, start, 0, nullptr);
    if (thread == nullptr) {
        // No thread exists to free the start, so it is freed here; after a successful CreateThread
        // it belongs to the new thread.
        delete start;
        return false;
    }
    native = thread;
    return true;
}

void ThreadHandle::join() {
    if (empty()) return;
    WaitForSingleObject(static_cast<HANDLE>(native), INFINITE);
    CloseHandle(static_cast<HANDLE>(native));
    native = nullptr;
}

}  // namespace kiv::platform
