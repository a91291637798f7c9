#include <signal.h>

#include <cstdio>

#include "stop_signals.h"

namespace artifact_scan {

namespace {

// The handler can reach nothing else. Written on the main thread before the
// handlers are installed and after they are removed; read by the handler on
// whichever thread the signal lands.
std::atomic<StopRequest*> caught{nullptr};

void on_stop_signal(int signal_number) {
    if (caught.load()->requested()) {
        // Asked twice: end now, with the signal's own default action, so the
        // parent sees the process ended by it.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    caught.load()->request(signal_number);
}

void set_handler(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a write to a log is never cut short by Ctrl-C.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void catch_stop_signals(StopRequest& request) {
    caught.store(&request);
    set_handler(on_stop_signal);
}

void release_stop_signals() {
    set_handler(SIG_DFL);
    caught.store(nullptr);
}

const char* stop_signal_name(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: break;
    }
    static thread_local char name[24];
    std::snprintf(name, sizeof name, "signal %d", signal_number);
    return name;
}

}  // namespace artifact_scan
