// SPDX-License-Identifier: MIT
// The stop request that SIGINT and SIGTERM (and SIGHUP where there is one) raise, shared by
// every platform.

#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/stop_signals_platform.h"

namespace artifact_scan {

namespace {

// The handler can reach nothing else. Written on the main thread before the
// handlers are installed and after they are removed; read by the handler on
// whichever thread the signal lands.
std::atomic<StopRequest*> caught{nullptr};
// Written with `caught`, before the handlers are installed.
std::atomic<bool> second_is_a_request{false};

void on_stop_signal(int signal_number) {
    StopRequest* request = caught.load();
    if (request == nullptr) return;
    if (request->requested() && (!second_is_a_request.load() || request->repeated()))
        platform::end_by_signal(signal_number);
    request->request(signal_number);
    platform::keep_routing(signal_number, on_stop_signal);
}

}  // namespace

void catch_stop_signals(StopRequest& request, bool second_too) {
    second_is_a_request.store(second_too);
    caught.store(&request);
    platform::route_stop_signals(on_stop_signal);
}

void release_stop_signals() {
    platform::route_stop_signals(nullptr);
    caught.store(nullptr);
}

void ignore_stop_signals() { platform::route_stop_signals(SIG_IGN); }

void ignore_broken_pipes() { platform::ignore_broken_pipes(); }

const char* stop_signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: break;
    }
    if (const char* name = platform::signal_name(signal_number)) return name;
    static thread_local char name[24];
    std::snprintf(name, sizeof name, "signal %d", signal_number);
    return name;
}

}  // namespace artifact_scan
