// SPDX-License-Identifier: MIT
// The stress progress on a terminal: bars redrawn in place where the
// terminal takes cursor movement, plain lines where it says it is dumb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tool_test {
namespace {

// Runs the tool with stderr on a pseudo-terminal and TERM set to `term`
// (unset when null); what the terminal showed.
std::string stderr_on_terminal(std::vector<std::string> arguments, const char* term) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    arguments.insert(arguments.begin(), ARTIFACT_SCAN_EXECUTABLE);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child's environment is made here: after fork only exec is safe.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::string(*variable).rfind("TERM=", 0) != 0) environment.push_back(*variable);
    if (term) environment.push_back(std::string("TERM=") + term);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(slave);
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            shown.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the tool has closed the terminal
        }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    return shown;
}

TEST(TerminalProgress, ADumbTerminalGetsPlainLinesWithoutCursorMovement) {
    const struct {
        const char* term;
        bool redrawn;
    } cases[] = {{"xterm-256color", true}, {"dumb", false}, {"", false}, {nullptr, false}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.term ? std::string("TERM=") + test.term : std::string("no TERM"));
        const std::string shown = stderr_on_terminal({"stress", "--frames", "20", "--size", "64x64"}, test.term);
        EXPECT_EQ(shown.find("\x1b[") != std::string::npos, test.redrawn) << shown;
        EXPECT_EQ(shown.find("progress: ") != std::string::npos, !test.redrawn) << shown;
    }
}

}  // namespace
}  // namespace tool_test
