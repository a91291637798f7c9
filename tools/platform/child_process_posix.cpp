// SPDX-License-Identifier: MIT
// Child processes on POSIX systems: posix_spawn, pipes, poll, waitpid, SIGKILL.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/child_process.h"

extern char** environ;

namespace artifact_scan {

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
    if (pipe2(to_child, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(to_child[0]);
        close(to_child[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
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
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return handles_->input >= 0;
}

void ChildProcess::kill() {
    if (!exit_) ::kill(handles_->pid, SIGKILL);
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
    if (watched.empty()) {
        std::this_thread::sleep_for(limit);
        return;
    }
    poll(watched.data(), watched.size(), static_cast<int>(limit.count()));
}

std::string own_executable() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("artifact-scan") : path.string();
}

std::FILE* take_parent_channel() {
    const int channel = dup(STDOUT_FILENO);
    if (channel < 0) return nullptr;
    fcntl(channel, F_SETFD, FD_CLOEXEC);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return fdopen(channel, "w");
}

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
        if (const pid_t pid = slot.load(); pid > 0) ::kill(pid, signal_number);
}

}  // namespace artifact_scan
