// SPDX-License-Identifier: MIT
// The common invocations of each command, written once for the end of its
// --help and for the man page's EXAMPLES.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace artifact_scan {

// One invocation: the command it is of, the line as typed, and what it does.
struct UsageExample {
    const char* command;
    const char* line;
    const char* what;
};

// Every example, in the order the commands are listed.
const std::vector<UsageExample>& usage_examples();

// "Examples:" and each example of `command`, the line under what it does,
// in lines of at most `columns` characters; empty for a command with none.
std::string examples_help(const std::string& command, std::size_t columns);

}  // namespace artifact_scan
