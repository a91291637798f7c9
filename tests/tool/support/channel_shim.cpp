// SPDX-License-Identifier: MIT
// A preloaded library that makes a stress run's device processes misbehave
// towards their supervisor: write on the channel before main, as a driver's
// library constructor may, say what they did not do, send what is not the
// protocol, or be slow to start or to end. Steered by
// KIV_CHANNEL_SHIM="MODE[,MODE...]"; it acts only in `__device` processes:
//   print           text without the run's token, some of it shaped like
//                   messages, the last of it without a line end
//   flood-text      6 MiB without the token and without a line end, then one
//   judged-exit     says `judged` and exits 0, having sent nothing else
//   short-plan      runs 1 frame whatever the job plans, and ends as if done
//   failure-array   an outcome whose "failure" is an empty array
//   unparsable      an outcome that is not JSON
//   flood           a log message of 6 MiB without a line end
//   slow-start:S    S seconds before main
//   slow-exit:S     S seconds in _Exit, which the device process ends by
//   slow-frames:S   S seconds of work more in every software read-back: a
//                   device that takes a while over each frame, though not
//                   hung, and that still has its frame to finish when it is
//                   continued after being stopped (a sleep would be over)
//   slow-frames-after:A
//                   slow-frames only for read-backs A seconds or more after
//                   the process started
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "own_arguments.h"

namespace {

// The job, the first line of the device process's stdin, taken before main
// reads it; main gets it back as it was (or as changed here) from
// put_job_back(), and the rest of stdin after it.
bool job_taken = false;

std::string& job_line() {
    static std::string line = [] {
        job_taken = true;
        std::string read;
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n') read += byte;
        return read;
    }();
    return line;
}

// Stdin becomes a pipe that holds the job line, followed by whatever the
// supervisor sends after it (its stop requests, its end), passed on by a
// thread of this library's.
void put_job_back() {
    int pipe_ends[2];
    const int supervisor = dup(STDIN_FILENO);
    if (supervisor < 0 || pipe(pipe_ends) != 0) return;
    const std::string line = job_line() + "\n";
    if (write(pipe_ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    dup2(pipe_ends[0], STDIN_FILENO);
    close(pipe_ends[0]);
    std::thread([supervisor, to = pipe_ends[1]] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(supervisor, buffer, sizeof buffer)) > 0)
            if (write(to, buffer, static_cast<std::size_t>(got)) != got) break;
        close(to);
    }).detach();
}

struct Steering {
    bool acts = false;
    std::string token;
    std::vector<std::string> modes;  // as given, "slow-exit:1.2" whole
};

const Steering& steering() {
    static const Steering chosen = [] {
        Steering made;
        const char* setting = std::getenv("KIV_CHANNEL_SHIM");
        if (setting == nullptr) return made;
        const std::vector<std::string> arguments = kiv_test::own_arguments();
        if (arguments.size() < 3 || arguments[1] != "__device") return made;
        // The job's JSON: "token":"<hex digits>".
        const std::string key = "\"token\":\"";
        const std::size_t at = job_line().find(key);
        if (at == std::string::npos) return made;
        const std::size_t from = at + key.size();
        made.token = job_line().substr(from, job_line().find('"', from) - from);
        const std::string modes(setting);
        for (std::size_t begin = 0; begin <= modes.size();) {
            const std::size_t end = std::min(modes.find(',', begin), modes.size());
            made.modes.push_back(modes.substr(begin, end - begin));
            begin = end + 1;
        }
        made.acts = true;
        return made;
    }();
    return chosen;
}

// The seconds of "MODE:S" among the modes, or a negative number.
double seconds_of(const std::string& mode) {
    for (const std::string& given : steering().modes)
        if (given.rfind(mode + ":", 0) == 0) return std::atof(given.c_str() + mode.size() + 1);
    return -1;
}

bool has(const char* mode) {
    for (const std::string& given : steering().modes)
        if (given == mode) return true;
    return false;
}

void sleep_seconds(double seconds) {
    if (seconds > 0) usleep(static_cast<useconds_t>(seconds * 1e6));
}

double monotonic_seconds() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double loaded_at = 0;  // set first thing at load

double seconds_since_load() { return monotonic_seconds() - loaded_at; }

// Busy for `seconds` of this thread's own time, which stands still while
// the process is stopped.
void work_seconds(double seconds) {
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
    };
    for (const double until = now() + seconds; now() < until;) {
    }
}

// Straight onto the channel: before main, stdout is the pipe to the supervisor.
void put(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

void message(const std::string& line) { put(steering().token + " " + line + "\n"); }

// An outcome as the device sends it, every field well formed, with
// `failure` as given.
std::string outcome(const std::string& failure) {
    const std::string path = R"({"expected_frames":0,"expected_total":0,"first":null,"frames_with_artifacts":0,)"
                             R"("max_artifacts":0,"ran":RAN,"scanner_max":0,"scanner_total":0,"total_artifacts":0})";
    std::string sync = path;
    sync.replace(sync.find("RAN"), 3, "true");
    std::string async = path;
    async.replace(async.find("RAN"), 3, "false");
    return R"(outcome {"async":)" + async +
           R"(,"async_log_lines":-1,"device":{"api":"software","cpu_rasteriser":true,"device":"","driver":"",)"
           R"("drm_device":"","name":"shim","vendor":"","version":""},"elapsed_seconds":0.01,"end":0,)"
           R"("evidence":[],"evidence_from":0,"failure":)" +
           failure + R"(,"frames_scanned":0,"gpu_errors":[0,0,null,[]],"injected":[0,0,0],)"
                     R"("scanner_faults":[0,[]],"stop_signal":0,"sync":)" +
           sync + R"(,"write_error":""})";
}

__attribute__((constructor)) void misbehave_at_load() {
    loaded_at = monotonic_seconds();
    if (!steering().acts) {
        if (job_taken) put_job_back();
        return;
    }
    sleep_seconds(seconds_of("slow-start"));
    if (has("print")) {
        put("judged\n");
        put("frame 20 0 0 0 0 9.5\n");
        put(outcome("[]") + "\n");
        put("driver debug: hello from the driver, on stdout before main, without a line end");
    }
    if (has("flood-text")) put(std::string(6 << 20, 'x') + "\n");
    if (has("judged-exit")) {
        message("judged");
        _exit(0);
    }
    if (has("short-plan")) {
        // The job as main will read it: its frame count becomes 1, padded
        // with the spaces JSON allows.
        std::string& job = job_line();
        if (std::size_t frames = job.find("\"frames\":"); frames != std::string::npos) {
            frames += std::strlen("\"frames\":");
            for (bool first = true; frames < job.size() && job[frames] >= '0' && job[frames] <= '9';
                 ++frames, first = false)
                job[frames] = first ? '1' : ' ';
        }
    }
    put_job_back();
    if (has("failure-array")) message(outcome("[]"));
    if (has("unparsable")) message(R"(outcome {"device": {"api": "software", "name":)");
    if (has("flood")) put(steering().token + " log \"" + std::string(6 << 20, 'a'));
}

}  // namespace

extern "C" {

// The device process ends through _Exit once its channel is flushed.
[[noreturn]] void _Exit(int status) {
    if (steering().acts) sleep_seconds(seconds_of("slow-exit"));
    reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "_Exit"))(status);
    __builtin_unreachable();
}

// The software renderer's read-back, as the scanner and the tool call it.
bool _ZN3kiv7Texture38update_pixmap_rgba_u8_from_framebufferEPNS_8RendererE(void* texture, void* renderer) {
    using Real = bool (*)(void*, void*);
    static const Real real = reinterpret_cast<Real>(
        dlsym(RTLD_NEXT, "_ZN3kiv7Texture38update_pixmap_rgba_u8_from_framebufferEPNS_8RendererE"));
    if (steering().acts && seconds_since_load() >= seconds_of("slow-frames-after")) work_seconds(seconds_of("slow-frames"));
    return real(texture, renderer);
}

}  // extern "C"
