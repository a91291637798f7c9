// SPDX-License-Identifier: MIT
// Checks of the tool's outputs with the tools their readers use: the JSON schemas in docs/,
// and Prometheus' own check of a metrics file.
#pragma once

#include <string>
#include <vector>

namespace tool_test {

// Validates reports (*.json) and event streams (*.jsonl) against the
// schemas in docs/, with Python's jsonschema; a failure is a test failure.
void expect_valid_outputs(const std::vector<std::string>& files);

// Runs `promtool check metrics` on a metrics file: it must accept the file
// and have nothing to say about it. Skips where promtool is missing.
void expect_promtool_accepts(const std::string& file);

}  // namespace tool_test
