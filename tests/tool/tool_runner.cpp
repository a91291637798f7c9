/*
 * Runs the executable under test through the shell and hands back its exit status and both output
 * streams. run_tool quotes every argument, sends each stream to its own file in a fresh scratch
 * folder, waits for the command to end, reads the files back and only then deletes the folder.
 */
#include "tool_runner.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tool_test {

namespace {

// Inside single quotes the shell takes every character literally except the quote itself, so that
// one closes, escapes and reopens: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string scratch_folder(const std::string& name) {
    const auto folder = std::filesystem::path(testing::TempDir()) / ("artifact_scan_" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string() + "/";
}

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

ToolRun run_tool(const std::vector<std::string>& arguments) {
    static int run_number = 0;
    const std::string folder = scratch_folder("run_" + std::to_string(::getpid()) + "_" + std::to_string(++run_number));
    std::string command = quoted(ARTIFACT_SCAN_EXECUTABLE);
    for (const auto& argument : arguments) command += " " + quoted(argument);
    command += " >" + quoted(folder + "out") + " 2>" + quoted(folder + "err") + " </dev/null";
    const int raw = std::system(command.c_str());
    ToolRun run;
    // An exit code of 3 stays 3; a death by signal 11 becomes 139, the number a shell would report
    // too.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    run.out = read_text(folder + "out");
    run.err = read_text(folder + "err");
    std::filesystem::remove_all(folder);
    return run;
}

}  // namespace tool_test
