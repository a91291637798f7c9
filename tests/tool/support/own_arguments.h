// SPDX-License-Identifier: MIT
// This process's own command line, word by word: how the preloaded test
// shims tell the tool's device and listing processes from the others.
#pragma once

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kiv_test {

inline std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t end = std::min(command.find('\0', at), command.size());
        arguments.push_back(command.substr(at, end - at));
        at = end + 1;
    }
    return arguments;
}

}  // namespace kiv_test
