// SPDX-License-Identifier: MIT
// The stress progress on a terminal: bars redrawn in place where the
// terminal takes cursor movement, plain lines where it says it is dumb; and
// the verdict coloured only where colour is welcome.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "outputs/stress_summary.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

// Which of the tool's streams the pseudo-terminal gets; the other goes to /dev/null.
enum class OnTerminal { stderr_only, stdout_only };

// Runs the tool with a stream on a pseudo-terminal, TERM set to `term`
// and NO_COLOR to `no_colour` (each unset when null); what the terminal
// showed.
std::string on_terminal(std::vector<std::string> arguments, const char* term,
                        OnTerminal streams = OnTerminal::stderr_only, const char* no_colour = nullptr) {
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
        if (std::string(*variable).rfind("TERM=", 0) != 0 && std::string(*variable).rfind("NO_COLOR=", 0) != 0)
            environment.push_back(*variable);
    if (term) environment.push_back(std::string("TERM=") + term);
    if (no_colour) environment.push_back(std::string("NO_COLOR=") + no_colour);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(streams == OnTerminal::stdout_only ? slave : null, 1);
        dup2(streams == OnTerminal::stdout_only ? null : slave, 2);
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
        const std::string shown = on_terminal({"stress", "--frames", "20", "--size", "64x64"}, test.term);
        EXPECT_EQ(shown.find("\x1b[") != std::string::npos, test.redrawn) << shown;
        EXPECT_EQ(shown.find("progress: ") != std::string::npos, !test.redrawn) << shown;
    }
}


TEST(TerminalProgress, TheVerdictIsColouredOnlyOnAColourTerminal) {
    const struct {
        const char* name;
        const char* term;
        const char* no_colour;
        bool coloured;
    } cases[] = {
        {"a colour terminal", "xterm-256color", nullptr, true},
        {"NO_COLOR set", "xterm-256color", "1", false},
        {"NO_COLOR set to a word", "xterm-256color", "no", false},
        {"NO_COLOR empty, as if not set", "xterm-256color", "", true},
        {"a dumb terminal", "dumb", nullptr, false},
        {"no TERM", nullptr, nullptr, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Quiet: the summary is all that reaches the terminal.
        const std::string shown = on_terminal({"stress", "--frames", "3", "--size", "16x16", "-q"}, test.term,
                                              OnTerminal::stdout_only, test.no_colour);
        ASSERT_NE(shown.find("result: "), std::string::npos) << shown;
        // The software renderer tests no GPU: a caution, never a pass's green.
        EXPECT_EQ(shown.find("\x1b[1;33mresult: ") != std::string::npos, test.coloured) << shown;
        EXPECT_EQ(shown.find("\x1b[") != std::string::npos, test.coloured) << "no other escape: " << shown;
        EXPECT_EQ(shown.find("\x1b[1;32m"), std::string::npos) << shown;
    }
    // Off a terminal, into a pipe or a file, never.
    const ToolRun piped = run_tool({"stress", "--frames", "3", "--size", "16x16", "-q"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("result: "), std::string::npos);
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
}


TEST(TerminalProgress, TheVerdictsColourSaysWhatItMeans) {
    const struct {
        const char* name;
        int status;
        bool cpu_rasteriser;
        const char* colour;
    } cases[] = {
        {"clean on a GPU", 0, false, "\x1b[1;32m"},
        {"clean on a CPU rasteriser: no GPU tested", 0, true, "\x1b[1;33m"},
        {"GPU errors", 1, false, "\x1b[1;31m"},
        {"a device not tested", 2, false, "\x1b[1;33m"},
        {"a scanner fault", 3, false, "\x1b[1;31m"},
        {"incomplete", 4, false, "\x1b[1;33m"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        artifact_scan::DeviceOutcome device;
        device.id = "opengl:0";
        device.renderer = "opengl";
        device.device.api = "OpenGL";
        device.device.cpu_rasteriser = test.cpu_rasteriser;
        const artifact_scan::RunVerdict verdict{test.status, "what the run found"};
        const std::string line = "result: what the run found (exit status " + std::to_string(test.status) + ")";
        const std::string coloured = artifact_scan::stress_summary({}, {}, {device}, verdict, true);
        EXPECT_NE(coloured.find(std::string(test.colour) + line + "\x1b[0m\n"), std::string::npos) << coloured;
        const std::string plain = artifact_scan::stress_summary({}, {}, {device}, verdict, false);
        EXPECT_NE(plain.find(line + "\n"), std::string::npos) << plain;
        EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    }
}

}  // namespace
}  // namespace tool_test
