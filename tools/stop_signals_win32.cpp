#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "stop_signals.h"

namespace artifact_scan {

namespace {

// The handler can reach nothing else. Written on the main thread before the
// handlers are installed and after they are removed; read by the handler on
// whichever thread the signal lands.
std::atomic<StopRequest*> caught{nullptr};

void on_stop_signal(int signal_number) {
    if (caught.load()->requested()) std::_Exit(128 + signal_number);
    caught.load()->request(signal_number);
    // The C runtime resets a handler once it has run.
    std::signal(signal_number, on_stop_signal);
}

void set_handler(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGBREAK, handler);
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
        case SIGBREAK: return "SIGBREAK";
        default: break;
    }
    static thread_local char name[24];
    std::snprintf(name, sizeof name, "signal %d", signal_number);
    return name;
}

}  // namespace artifact_scan
