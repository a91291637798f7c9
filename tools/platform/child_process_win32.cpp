// SPDX-License-Identifier: MIT
// Child processes on Windows: CreateProcess, anonymous pipes, and a job
// object for each child, so that killing it ends whatever it started too (a
// driver's helper processes), and so that it cannot outlive its supervisor.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/child_process.h"
#include "platform/quoted_argument.h"

namespace artifact_scan {

struct ChildProcess::Handles {
    PROCESS_INFORMATION process{};
    HANDLE input = nullptr;   // the child's stdin, our end
    HANDLE output = nullptr;  // the child's stdout, our end
    // Holds the child and every process it starts; closing the last handle
    // to it ends them all, so they die with this process however it ends.
    HANDLE job = nullptr;
};

namespace {

void close_handle(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

// A crash ends the process at once, with the exception's code as its exit
// status, which the supervisor reads as the crash it is. Left to the system,
// an unhandled exception waits first: for the error reporting dialog on
// Windows, for the debugger Wine starts, and the crash looks like a hang.
LONG WINAPI end_with_the_exception(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

HANDLE job_that_ends_with_its_handle() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) close_handle(job);
    return job;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

ChildProcess::~ChildProcess() {
    close_handle(handles_->input);
    close_handle(handles_->output);
    close_handle(handles_->process.hThread);
    close_handle(handles_->process.hProcess);
    close_handle(handles_->job);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                  std::string& error) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, our_in = nullptr, our_out = nullptr, child_out = nullptr;
    // The child's job is its first line of stdin: room for it whole, so the
    // write that hands it over does not wait for the child to read.
    if (!CreatePipe(&child_in, &our_in, &inherited, 1 << 16) || !CreatePipe(&our_out, &child_out, &inherited, 0)) {
        error = "cannot make a pipe (error " + std::to_string(GetLastError()) + ")";
        close_handle(child_in);
        close_handle(our_in);
        return nullptr;
    }
    // Our ends stay ours.
    SetHandleInformation(our_in, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(our_out, HANDLE_FLAG_INHERIT, 0);
    std::string command_line = quoted_argument(program);
    for (const std::string& argument : arguments) command_line += " " + quoted_argument(argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    auto handles = std::make_unique<Handles>();
    // Suspended until it is in its job, so that nothing it starts escapes.
    // A process group of its own: a Ctrl-Break sent to the supervisor's
    // group is the supervisor's to act on (the child ignores the console's
    // events anyway).
    const BOOL started =
        CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &handles->process);
    close_handle(child_in);
    close_handle(child_out);
    if (!started) {
        error = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        close_handle(our_in);
        close_handle(our_out);
        return nullptr;
    }
    // Where the job cannot be had (an outer job that forbids it on an old
    // Windows), the child still runs, and kill() ends the child alone.
    handles->job = job_that_ends_with_its_handle();
    if (handles->job != nullptr && !AssignProcessToJobObject(handles->job, handles->process.hProcess))
        close_handle(handles->job);
    ResumeThread(handles->process.hThread);
    handles->input = our_in;
    handles->output = our_out;
    return std::make_unique<ChildProcess>(std::move(handles));
}

bool ChildProcess::read_ready(std::string& into, std::size_t most) {
    if (handles_->output == nullptr) return false;
    for (std::size_t taken = 0; taken < most;) {
        DWORD ready = 0;
        if (!PeekNamedPipe(handles_->output, nullptr, 0, nullptr, &ready, nullptr)) {
            close_handle(handles_->output);
            return false;
        }
        if (ready == 0) return true;
        char buffer[65536];
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>({ready, sizeof buffer, most - taken}));
        if (!ReadFile(handles_->output, buffer, wanted, &got, nullptr) || got == 0) {
            close_handle(handles_->output);
            return false;
        }
        into.append(buffer, got);
        taken += got;
    }
    return true;
}

bool ChildProcess::write(std::string_view text) {
    while (!text.empty() && handles_->input != nullptr) {
        DWORD put = 0;
        // This may block while the pipe is full. A partial write loops on with the rest.
        if (!WriteFile(handles_->input, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put == 0)
            return false;
        text.remove_prefix(put);
    }
    return handles_->input != nullptr;
}

void ChildProcess::kill() {
    if (exit_) return;
    if (handles_->job == nullptr || !TerminateJobObject(handles_->job, 1))
        TerminateProcess(handles_->process.hProcess, 1);
}

std::optional<ChildExit> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (exit_) return exit_;
    // A limit of zero only polls; nullopt means still running or the wait failed, and nothing is
    // stored, so it can be called again.
    if (WaitForSingleObject(handles_->process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    // 0xC0000005 has both top bits set and counts as an exception; the 1 that kill() passes does
    // not.
    GetExitCodeProcess(handles_->process.hProcess, &code);
    // An exception that ended the process shows as its NTSTATUS code.
    exit_ = (code & 0xC0000000U) == 0xC0000000U ? ChildExit{true, static_cast<int>(code)}
                                                 : ChildExit{false, static_cast<int>(code)};
    return exit_;
}

// Anonymous pipes cannot be waited on together; look at them in short steps.
void ChildProcess::wait_for_output(const std::vector<ChildProcess*>& children, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (ChildProcess* child : children) {
            DWORD ready = 0;
            if (child == nullptr || child->handles_->output == nullptr) continue;
            // A failed peek also returns, so that read_ready() gets to notice the broken pipe and
            // close it.
            if (!PeekNamedPipe(child->handles_->output, nullptr, 0, nullptr, &ready, nullptr) || ready > 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
}

std::string own_executable() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer size means the path was cut off, so the bare name is used
    // instead.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string("artifact-scan.exe");
}

std::FILE* take_parent_channel() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(end_with_the_exception);
    const int channel = _dup(_fileno(stdout));
    if (channel < 0) return nullptr;
    _dup2(_fileno(stderr), _fileno(stdout));
    _setmode(channel, _O_BINARY);
    return _fdopen(channel, "wb");
}

// The child's job ends with its parent, and everything in it.
void end_with_the_parent() {}

// Nothing stops a process from outside.
void stop_with_the_parent() {}
void continue_children() {}

std::string signal_name(int signal_number) {
    // wait() stored the code as an int, where 0xC0000005 is negative; the cast restores the
    // unsigned value the constants use.
    switch (static_cast<DWORD>(signal_number)) {
        case EXCEPTION_ACCESS_VIOLATION: return "access violation";
        case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
        default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(signal_number));
    return text;
}

// No job control to follow: nothing stops a process from outside.
void signal_children(int /*signal_number*/) {}

}  // namespace artifact_scan
