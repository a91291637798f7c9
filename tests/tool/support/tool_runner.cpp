// SPDX-License-Identifier: MIT
// Starting the built tool with posix_spawn, its output into a scratch folder of the test
// program's own, and collecting its exit status and what it printed.
#include "tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiv/opengl_backend.h"
#include "kiv/vulkan_backend.h"

// POSIX leaves this declaration to the program. start_tool passes it on, so the tool inherits the
// variables a test has set by then.
extern char** environ;

namespace tool_test {

namespace {

// Every test program's files go under a folder of its own, so runs of other
// builds (or other checkouts) on the same machine never meet them. It goes
// when the program ends with every test passed, and stays to be looked at
// when one failed.
const std::filesystem::path& process_folder() {
    static const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("artifact_scan_tests_" + std::to_string(::getpid()));
    return folder;
}

class RemoveProcessFolder final : public testing::Environment {
public:
    void TearDown() override {
        if (testing::UnitTest::GetInstance()->Passed()) std::filesystem::remove_all(process_folder());
    }
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it; the pointer exists only to make the call happen.
[[maybe_unused]] testing::Environment* const remove_process_folder =
    testing::AddGlobalTestEnvironment(new RemoveProcessFolder);

}  // namespace

// Asking for the same name again deletes what the earlier caller left there. The path ends in a
// slash, so file names can be appended directly.
std::string scratch_folder(const std::string& name) {
    const auto folder = process_folder() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string() + "/";
}

bool gpu_required(const std::string& gpu) {
    // Any name other than "opengl" is looked up as Vulkan, and only the exact value "1" counts as
    // required.
    const char* required = std::getenv(gpu == "opengl" ? "KIV_REQUIRE_OPENGL" : "KIV_REQUIRE_VULKAN");
    return required != nullptr && std::string(required) == "1";
}

void skip_without_gpu(const std::string& gpu) {
    std::string error;
    // The small renderer is made only to see whether it can be, and is dropped at once.
    if (gpu == "opengl" ? kiv::make_opengl_renderer(8, 8, error) : kiv::make_vulkan_renderer(8, 8, error)) return;
    if (gpu_required(gpu)) FAIL() << error;
    GTEST_SKIP() << error;
}

// A file that cannot be opened reads as empty text, with no failure reported.
std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void expect_refused(const ToolRun& run, const std::string& message) {
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << "wanted: " << message << "\n" << run.err;
}

RunningTool start_tool(const std::vector<std::string>& arguments, const std::string& stdout_path,
                       ClosedStreams closed) {
    // Each run gets its own folder, so several tools can run at once without sharing their output
    // files.
    static int run_number = 0;
    const std::string folder = scratch_folder("run_" + std::to_string(++run_number));
    const std::string out = stdout_path.empty() ? folder + "out" : stdout_path;
    const std::string err = folder + "err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (closed.in) posix_spawn_file_actions_addclose(&files, 0);
    else posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    if (closed.out) posix_spawn_file_actions_addclose(&files, 1);
    else posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (closed.err) posix_spawn_file_actions_addclose(&files, 2);
    else posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // `argv` points into these strings, so the list is complete before any pointer is taken and
    // stays alive until posix_spawn returns.
    std::vector<std::string> words{ARTIFACT_SCAN_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, 0 for success.
    const int failed = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(failed, 0) << "cannot start " << argv[0];
    // With a pid of -1 the object is harmless: send() does nothing and wait() leaves the status at
    // -1.
    return RunningTool(failed == 0 ? pid : -1, folder, stdout_path.empty());
}

RunningTool::RunningTool(RunningTool&& other) noexcept
    : pid_(other.pid_), folder_(std::move(other.folder_)), captured_out_(other.captured_out_) {
    // Without this the moved-from object's destructor would kill the process the new one now
    // holds.
    other.pid_ = -1;
}

RunningTool::~RunningTool() {
    // A test that failed before waiting leaves no process behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void RunningTool::send(int signal_number) const {
    // The check matters: kill() with -1 signals every process the user may signal, and with 0 the
    // whole process group.
    if (pid_ > 0) ::kill(pid_, signal_number);
}

ToolRun RunningTool::wait() {
    ToolRun run;
    int raw = 0;
    // An exit status of 2 stays 2; an end by SIGKILL (9) becomes 137, as a shell reports it.
    if (pid_ > 0 && ::waitpid(pid_, &raw, 0) == pid_)
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    // Once waited for, the pid may be given to another process, so neither send() nor the
    // destructor may use it again.
    pid_ = -1;
    // Output sent to a path of the caller's is not read back, and `out` stays empty. Both files
    // must be read before the folder is removed below, so wait() gives its result only once.
    if (captured_out_) run.out = read_text(folder_ + "out");
    run.err = read_text(folder_ + "err");
    std::filesystem::remove_all(folder_);
    return run;
}

ToolRun run_tool(const std::vector<std::string>& arguments, const std::string& stdout_path) {
    // Blocks until the tool ends, with no time limit; a test that must signal it uses start_tool.
    return start_tool(arguments, stdout_path).wait();
}

}  // namespace tool_test
