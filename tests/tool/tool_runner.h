#pragma once

// Runs the built artifact-scan the way a user does and keeps what it printed.

#include <string>
#include <vector>

namespace tool_test {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun run_tool(const std::vector<std::string>& arguments);

// A fresh, empty folder for one test's files.
std::string scratch_folder(const std::string& name);

std::string read_text(const std::string& path);

// The lines of `text`, without their line ends and without empty lines.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace tool_test
