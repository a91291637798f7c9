// SPDX-License-Identifier: MIT
// artifact-scan(1), generated from the parser at build time rather than written by hand.
#pragma once

#include <map>
#include <string>

namespace CLI {
class App;
}

namespace artifact_scan {

// The manual page artifact-scan(1) in roff, made from the parser itself:
// the tool's options, a section per command with its options and exit
// statuses, so it says what --help says. `told_defaults` gives, by option
// name, the default to print in words where the parser's is this machine's
// (a path beside the executable).
std::string man_page(const CLI::App& app, const std::map<std::string, std::string>& told_defaults);

}  // namespace artifact_scan
