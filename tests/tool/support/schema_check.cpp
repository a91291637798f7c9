// SPDX-License-Identifier: MIT
// The output checks run as commands: the schema checker under Python, promtool on a metrics
// file; each one's verdict is its exit status and what it printed.
#include "schema_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace tool_test {

// Hands output files to external checkers through the shell and turns a non-zero exit status into
// a test failure. Paths are put in single quotes, so they must not contain one themselves.
void expect_valid_outputs(const std::vector<std::string>& files) {
    std::string command = std::string("'") + PYTHON3_EXECUTABLE + "' '" + OUTPUT_SCHEMA_CHECK + "' validate '" +
                          OUTPUT_SCHEMA_FOLDER + "'";
    for (const std::string& file : files) command += " '" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

void expect_promtool_accepts(const std::string& file) {
    if (std::string(PROMTOOL_EXECUTABLE).empty()) GTEST_SKIP() << "promtool not found (Debian package prometheus)";
    // Standard error is merged into the pipe, so a warning on either stream ends up in `said` and
    // fails the test, even when promtool exits with 0.
    const std::string command = std::string("'") + PROMTOOL_EXECUTABLE + "' check metrics < '" + file + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    std::string said;
    char buffer[512];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, read);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << said;
    EXPECT_TRUE(said.empty()) << command << "\n" << said;
}

}  // namespace tool_test
