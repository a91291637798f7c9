/*
 * Runs the Python schema checker once over a whole batch of output files; a nonzero status fails
 * the test and prints the command.
 */
#include "schema_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tool_test {

void expect_valid_outputs(const std::vector<std::string>& files) {
    std::string command = std::string("'") + PYTHON3_EXECUTABLE + "' '" + OUTPUT_SCHEMA_CHECK + "' validate '" +
                          OUTPUT_SCHEMA_FOLDER + "'";
    for (const std::string& file : files) command += " '" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace tool_test
