// SPDX-License-Identifier: MIT
// The processes a supervised stress run starts, one per device: started, fed and read through
// pipes, killed, and waited for with a limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace artifact_scan {

// How a child process ended.
struct ChildExit {
    bool by_signal = false;  // killed by a signal (POSIX), else it exited
    int code = 0;            // the exit status, or the signal's number
};

// A process this one started, with a pipe to its stdin and one from its
// stdout; its stderr is ours. It cannot outlive this process: on Linux it
// leads a process group of its own, which is killed as a whole, and the
// system signals it when this process dies (see end_with_the_parent); on
// Windows it lives in a job object that ends with this process. One
// implementation file per platform.
class ChildProcess {
public:
    // Starts `program` with `arguments` (not counting the program itself).
    // Nothing, with a one-line reason in `error`, when it cannot be started.
    // The system ties the child to the calling thread, not the process: call
    // it from a thread that lives as long as the child may (the main one).
    // The child never touches the terminal: it does not get the terminal's
    // signals (Ctrl-C is this process's to pass on), and it writes to the
    // stderr it shares without being stopped for it.
    static std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                               std::string& error);
    // Closes both pipes, without waiting for the child. On Windows the
    // child lives in a job of its own that ends with this object (or with
    // this process, however it ends), so a child still running is ended.
    ~ChildProcess();

    // Appends what the child's stdout has ready to `into`, without waiting,
    // and stops once `most` bytes are taken (a child that writes without
    // end cannot make one call read for ever). False once it is closed (the
    // child ended or closed it) and drained.
    bool read_ready(std::string& into, std::size_t most = SIZE_MAX);
    // Writes to the child's stdin; false when it is gone.
    bool write(std::string_view text);
    // Ends the child at once, and whatever it started (SIGKILL to its
    // process group; on Windows the child's job).
    void kill();
    // How it ended, once it has; waits up to `limit` for that. A child stuck
    // in the kernel may never end: then nothing.
    std::optional<ChildExit> wait(std::chrono::milliseconds limit);

    // Waits up to `limit` until one of `children` has output ready (or has
    // closed its stdout).
    static void wait_for_output(const std::vector<ChildProcess*>& children, std::chrono::milliseconds limit);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    struct Handles;
    explicit ChildProcess(std::unique_ptr<Handles> handles);

private:
    std::unique_ptr<Handles> handles_;
    std::optional<ChildExit> exit_;
};

// The path of this program's own executable, to start it again.
std::string own_executable();

// In a child: takes stdout as the channel to the parent (returned, written
// unbuffered by the caller), and points stdout itself at stderr, so that
// what a driver or a library prints cannot mix into the channel.
std::FILE* take_parent_channel();

// In a child: when the parent that started it dies, however it dies (a
// SIGKILL included), this process and everything in its process group, a
// driver's helper processes too, are killed. The system tells the child of
// its parent's death with a signal; this turns that signal into the end of
// the whole group, where by its default action it would end the child
// alone. Nothing to do on Windows, where the child's job does it.
void end_with_the_parent();

// In a child: stops this process and its group whenever the parent is
// stopped. A child leads a group of its own, so a SIGSTOP to the parent's
// group (a suspended batch job, `kill -STOP -PGID`) no longer reaches it
// by itself; it looks at its parent ten times a second or more. The parent
// continues it (signal_children, continue_children). Nothing where there
// is no such stop.
void stop_with_the_parent();

// Continues every child this process started, and their groups, once more:
// a child that stopped itself with its parent just as the parent was
// continued would otherwise stay stopped. Nothing where there are no
// signals.
void continue_children();

// "SIGSEGV", "SIGABRT", ... or "signal N".
std::string signal_name(int signal_number);

// Sends `signal_number` to every child this process started and has not
// reaped yet, with its process group: the job-control handlers stop and
// continue them with their supervisor. Safe in a signal handler. Nothing
// where there are no signals.
void signal_children(int signal_number);

}  // namespace artifact_scan
