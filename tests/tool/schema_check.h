#pragma once

#include <string>
#include <vector>

namespace tool_test {

// Validates reports (*.json) and event streams (*.jsonl) against the
// schemas in docs/, with Python's jsonschema; a failure is a test failure.
void expect_valid_outputs(const std::vector<std::string>& files);

}  // namespace tool_test
