// SPDX-License-Identifier: MIT
// Child processes on POSIX systems: fork and exec, process groups, the
// parent's death signal, pipes, poll, waitpid, SIGKILL.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace artifact_scan {

// A descriptor of -1 means that end is not open; the methods below test for it before use.
struct ChildProcess::Handles {
    pid_t pid = -1;
    int input = -1;   // the child's stdin, our end
    int output = -1;  // the child's stdout, our end
};

namespace {

// The children not reaped yet, for signal_children(), which a signal
// handler calls: a fixed table of lock-free slots, 0 where free. A child
// leaves it before it is reaped, so that a pid the system has handed to
// another process since is never signalled. Written by the thread that
// starts and waits for children; read by the handlers.
constexpr std::size_t child_slots = 256;
std::atomic<pid_t> unreaped[child_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "a signal handler reads it");

void track(pid_t pid) {
    for (std::atomic<pid_t>& slot : unreaped) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
    // More children than slots: this one is left out of job control, nothing worse.
}

void untrack(pid_t pid) {
    for (std::atomic<pid_t>& slot : unreaped) {
        pid_t mine = pid;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

// The signal the system sends a child when its parent dies. Not SIGKILL: a
// killed child would leave what it started (a driver's helpers) running,
// whereas a child that catches this one ends its whole group (see
// end_with_the_parent); one that does not is ended by its default action.
// A real-time signal, which no driver or library of ours uses.
int parent_death_signal() { return SIGRTMIN + 4; }

// Its process group, and the child itself should it not lead one.
void kill_group(pid_t pid, int signal_number) {
    if (::kill(-pid, signal_number) != 0) ::kill(pid, signal_number);
}

void ignore(int signal_number) {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// In the forked child, which starts with every signal blocked: the
// supervisor's handlers are of no use here (one would even stop or signal
// the supervisor's other children from the copy of their table), so each
// signal gets its default action back. What came in since the fork was
// meant for the supervisor, whose group the child was still in: it is
// dropped (ignoring a pending signal discards it), so that a Ctrl-Z cannot
// stop the child before its exec, while the supervisor waits for that exec
// with nobody left to continue it. What the supervisor ignores stays
// ignored, as exec would have it anyway.
void restore_default_actions() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        struct sigaction current = {};
        // The C library's own signals refuse to be queried: left alone.
        if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_IGN;
        sigaction(signal_number, &action, nullptr);
        action.sa_handler = SIG_DFL;
        sigaction(signal_number, &action, nullptr);
    }
}

// In the forked child: a supervisor started with stderr closed leaves the
// child without one (the number is free, or held by a file the supervisor
// opened since, which exec closes), and the child's first file (the copy
// of its channel that take_parent_channel makes) would become its stderr,
// so that every message it and its driver print would go into the channel.
// /dev/null takes the place instead. False, with errno, when it cannot be
// had.
bool keep_stderr_open() {
    const int flags = fcntl(STDERR_FILENO, F_GETFD);
    if (flags >= 0 ? (flags & FD_CLOEXEC) == 0 : errno != EBADF) return true;
    const int nothing = open("/dev/null", O_WRONLY);
    if (nothing < 0) return false;
    if (nothing == STDERR_FILENO) return true;
    const bool moved = dup2(nothing, STDERR_FILENO) >= 0;
    const int why = errno;
    close(nothing);
    errno = why;
    return moved;
}

// In the forked child, until it runs `program`: the process may have had
// threads, so only calls safe in a signal handler. A failure is sent up
// `report` as its errno; exec closes `report` on success. `input` and
// `output` are above the standard streams (see make_pipe), so neither is
// already where it goes, nor overwritten by the other's dup2.
[[noreturn]] void become_child(const char* program, char* const* argv, pid_t parent, int input, int output,
                               int report) {
    // A group of its own, to be killed as a whole; a background group, so
    // the terminal's Ctrl-C reaches the supervisor alone, which passes the
    // stop on as a message.
    setpgid(0, 0);
    // Before the parent's death signal is asked for: dropping what is
    // pending must not drop that one.
    restore_default_actions();
#ifdef __linux__
    // Tied to the thread that forked: start() says so. A parent gone before
    // this took effect is seen next, and the child does not start at all.
    prctl(PR_SET_PDEATHSIG, parent_death_signal());
    if (getppid() != parent) _exit(127);
#else
    (void)parent;
#endif
    // A background group that writes to the terminal (a driver's message on
    // the shared stderr) with `stty tostop`, or reads it, would be stopped
    // and look hung; ignored, the write goes through and a read fails.
    ignore(SIGTTOU);
    ignore(SIGTTIN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(input, STDIN_FILENO) >= 0 && dup2(output, STDOUT_FILENO) >= 0 && keep_stderr_open())
        execve(program, argv, environ);
    const int failure = errno;
    while (::write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// A pipe for a child, both ends closed on exec and above stdin, stdout and
// stderr. A supervisor started with one of those closed is handed its
// number for a pipe end: the child's end would already be where dup2 puts
// it, and so keep its close-on-exec flag (the child would start without
// its stdin), and the supervisor's own end would stand in for its stream
// (what it prints would go into the pipe).
bool make_pipe(int ends[2], std::string& error) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    for (int index = 0; index < 2; ++index) {
        if (ends[index] > STDERR_FILENO) continue;
        const int moved = fcntl(ends[index], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            close(ends[0]);
            close(ends[1]);
            return false;
        }
        close(ends[index]);
        ends[index] = moved;
    }
    return true;
}

// Forks with every signal blocked, so that none is handled in the child
// before it has given the supervisor's handlers up (become_child lets them
// through then); the parent gets its own mask back at once.
pid_t fork_holding_signals(int& failure) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    failure = errno;
    if (pid != 0) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

ChildProcess::~ChildProcess() {
    // Reaped or not, the pid stays ours until this process reaps it.
    if (!exit_) untrack(handles_->pid);
    if (handles_->input >= 0) close(handles_->input);
    if (handles_->output >= 0) close(handles_->output);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                  std::string& error) {
    int to_child[2];
    int from_child[2];
    if (!make_pipe(to_child, error)) return nullptr;
    if (!make_pipe(from_child, error)) {
        close(to_child[0]);
        close(to_child[1]);
        return nullptr;
    }
    int report[2];
    if (!make_pipe(report, error)) {
        for (const int end : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(end);
        return nullptr;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    int forked = 0;
    const pid_t pid = fork_holding_signals(forked);
    if (pid == 0) become_child(program.c_str(), argv.data(), parent, to_child[0], from_child[1], report[1]);
    close(to_child[0]);
    close(from_child[1]);
    close(report[1]);
    int failed = pid < 0 ? forked : 0;
    if (pid > 0) {
        // Both sides set the group, so that it is there before either goes on.
        setpgid(pid, pid);
        // Closed by a successful exec, or holding why it failed.
        ssize_t got;
        while ((got = ::read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
        }
        if (got != sizeof failed) failed = 0;
        else
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    close(report[0]);
    if (failed != 0) {
        error = "cannot start " + program + ": " + std::strerror(failed);
        close(to_child[1]);
        close(from_child[0]);
        return nullptr;
    }
    fcntl(from_child[0], F_SETFL, fcntl(from_child[0], F_GETFL) | O_NONBLOCK);
    track(pid);
    auto handles = std::make_unique<Handles>();
    handles->pid = pid;
    handles->input = to_child[1];
    handles->output = from_child[0];
    return std::make_unique<ChildProcess>(std::move(handles));
}

bool ChildProcess::read_ready(std::string& into, std::size_t most) {
    if (handles_->output < 0) return false;
    char buffer[65536];
    for (std::size_t taken = 0; taken < most;) {
        const ssize_t got = ::read(handles_->output, buffer, std::min(sizeof buffer, most - taken));
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        close(handles_->output);
        handles_->output = -1;
        return false;
    }
    return true;
}

bool ChildProcess::write(std::string_view text) {
    while (!text.empty() && handles_->input >= 0) {
        // MSG_NOSIGNAL is for sockets; a closed pipe raises SIGPIPE, which
        // the supervisor ignores, and shows here as EPIPE.
        const ssize_t put = ::write(handles_->input, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        // A pipe may take just part of the text, so the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return handles_->input >= 0;
}

void ChildProcess::kill() {
    if (!exit_) kill_group(handles_->pid, SIGKILL);
}

std::optional<ChildExit> ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_) {
        // Seen ended and left unreaped first, so that it leaves the table
        // while its pid is still its own; only then reaped.
        siginfo_t seen{};
        const int looked = waitid(P_PID, static_cast<id_t>(handles_->pid), &seen, WEXITED | WNOHANG | WNOWAIT);
        if (looked == 0 && seen.si_pid == handles_->pid) {
            untrack(handles_->pid);
            // What it started and left behind goes with it, while its pid,
            // and so its group's, is still its own.
            ::kill(-handles_->pid, SIGKILL);
            int status = 0;
            pid_t ended;
            while ((ended = waitpid(handles_->pid, &status, 0)) < 0 && errno == EINTR) {
            }
            exit_ = ended != handles_->pid ? ChildExit{false, -1}
                    : WIFSIGNALED(status)  ? ChildExit{true, WTERMSIG(status)}
                                           : ChildExit{false, WEXITSTATUS(status)};
            break;
        }
        if (looked < 0 && errno != EINTR) {
            untrack(handles_->pid);
            exit_ = ChildExit{false, -1};
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_;
}

void ChildProcess::wait_for_output(const std::vector<ChildProcess*>& children, std::chrono::milliseconds limit) {
    std::vector<pollfd> watched;
    for (ChildProcess* child : children)
        if (child != nullptr && child->handles_->output >= 0) watched.push_back({child->handles_->output, POLLIN, 0});
    // Sleeps for the whole limit, so a caller that loops over this doesn't spin when no output is
    // left to watch.
    if (watched.empty()) {
        std::this_thread::sleep_for(limit);
        return;
    }
    // The result is not needed: after a timeout or an interruption read_ready simply finds nothing
    // new.
    poll(watched.data(), watched.size(), static_cast<int>(limit.count()));
}

std::string own_executable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("artifact-scan") : path.string();
}

std::FILE* take_parent_channel() {
    // Duplicated before stdout is redirected, as dup2 below closes the original descriptor.
    // Close-on-exec then keeps the channel from programs this process starts.
    const int channel = dup(STDOUT_FILENO);
    if (channel < 0) return nullptr;
    fcntl(channel, F_SETFD, FD_CLOEXEC);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return fdopen(channel, "w");
}

namespace {

void end_the_group(int /*signal_number*/) {
    // This process too, by the group's SIGKILL; but only a group it leads,
    // never one it might share with others.
    if (getpgrp() == getpid()) ::kill(0, SIGKILL);
    _exit(128 + SIGKILL);
}

}  // namespace

void end_with_the_parent() {
    struct sigaction action = {};
    action.sa_handler = end_the_group;
    sigemptyset(&action.sa_mask);
    sigaction(parent_death_signal(), &action, nullptr);
    sigset_t death;
    sigemptyset(&death);
    sigaddset(&death, parent_death_signal());
    pthread_sigmask(SIG_UNBLOCK, &death, nullptr);
}

namespace {

// The state letter /proc gives a process ('T' when stopped), or 0.
char process_state(const std::string& stat_path) {
    const int file = open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[512];
    const ssize_t got = ::read(file, text, sizeof text - 1);
    close(file);
    if (got <= 0) return 0;
    text[got] = '\0';
    // After the command's name, which may hold anything but ends at the last ')'.
    const char* end = std::strrchr(text, ')');
    return end != nullptr && end[1] == ' ' ? end[2] : 0;
}

}  // namespace

void stop_with_the_parent() {
#ifdef __linux__
    const pid_t parent = getppid();
    std::thread([parent] {
        const std::string stat_path = "/proc/" + std::to_string(parent) + "/stat";
        // Once the parent is gone, end_with_the_parent has the rest.
        while (getppid() == parent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (process_state(stat_path) == 'T') ::kill(getpgrp() == getpid() ? 0 : getpid(), SIGSTOP);
        }
    }).detach();
#endif
}

void continue_children() { signal_children(SIGCONT); }

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGKILL: return "SIGKILL";
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGPIPE: return "SIGPIPE";
        case SIGTRAP: return "SIGTRAP";
        default: return "signal " + std::to_string(signal_number);
    }
}

void signal_children(int signal_number) {
    for (const std::atomic<pid_t>& slot : unreaped)
        if (const pid_t pid = slot.load(); pid > 0) kill_group(pid, signal_number);
}

}  // namespace artifact_scan
