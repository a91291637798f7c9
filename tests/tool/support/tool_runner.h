// SPDX-License-Identifier: MIT
// Runs the built artifact-scan the way a user does and keeps what it printed; with the scratch
// folders, file readers and GPU checks the tool's tests share.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "wait_until.h"

namespace tool_test {

struct ToolRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// A run still going, to be signalled and waited for.
class RunningTool {
public:
    RunningTool(pid_t pid, std::string folder, bool captured_out)
        : pid_(pid), folder_(std::move(folder)), captured_out_(captured_out) {}
    RunningTool(RunningTool&& other) noexcept;
    ~RunningTool();

    void send(int signal_number) const;
    // Waits for the end and collects what it printed.
    ToolRun wait();

private:
    pid_t pid_;
    std::string folder_;
    bool captured_out_;
};

// Which of its standard streams the tool starts without, as a shell's
// `<&- >&- 2>&-` starts it.
struct ClosedStreams {
    bool in = false;
    bool out = false;
    bool err = false;
};

// Starts the tool with `arguments`, stdin from /dev/null; stdout goes to
// `stdout_path` when given, else it is captured like stderr; the streams
// `closed` names are closed instead.
RunningTool start_tool(const std::vector<std::string>& arguments, const std::string& stdout_path = {},
                       ClosedStreams closed = {});
ToolRun run_tool(const std::vector<std::string>& arguments, const std::string& stdout_path = {});

// Polls a condition until it holds or a time-out passes; says which.
using kiv_test::wait_until;

// A fresh, empty folder for one test's files.
std::string scratch_folder(const std::string& name);

std::string read_text(const std::string& path);

// Whether KIV_REQUIRE_OPENGL=1 or KIV_REQUIRE_VULKAN=1 says this machine
// must have a device of that GPU renderer ("opengl", "vulkan").
bool gpu_required(const std::string& gpu);
// For tests that need such a device: skips with the reason where none can
// be made, or fails where one is required. The caller returns when the test
// is skipped or has failed.
void skip_without_gpu(const std::string& gpu);

// The lines of `text`, without their line ends and without empty lines.
std::vector<std::string> lines_of(const std::string& text);

// How the tool refuses bad usage and bad files: exit status 2 and one line
// on stderr, which says `message`.
void expect_refused(const ToolRun& run, const std::string& message);

}  // namespace tool_test
