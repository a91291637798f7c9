// SPDX-License-Identifier: MIT
// Sleeping on Windows: a high-resolution waitable timer made per call, or Sleep() where the
// system has no such timer.
#include <windows.h>

#include "platform/sleep.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kiv::platform {

// Sleep() ends on a tick of the system timer, 15.6 ms apart unless some
// process has asked for finer ones (timeBeginPeriod, at most 1 ms), and
// winpthreads' nanosleep, behind std::this_thread::sleep_for, turns a pause
// under a millisecond into none at all. A high-resolution waitable timer
// (Windows 10 1803 and later) waits for the time asked, whatever the tick,
// without changing it for the rest of the system. Made per call, so no
// thread keeps a handle after it ends; where the flag is unknown, Sleep()
// takes over, rounded up to whole milliseconds so a pause stays a pause.
void sleep_for(std::chrono::microseconds duration) {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_MODIFY_STATE | SYNCHRONIZE);
    if (timer != nullptr) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(duration.count()) * 10;  // relative, in 100 ns steps
        const bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
        CloseHandle(timer);
        if (waited) return;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    Sleep(static_cast<DWORD>(milliseconds > 0 ? milliseconds : 1));
}

}  // namespace kiv::platform
