// SPDX-License-Identifier: MIT
// The bash and zsh completion scripts, generated from the parser at build time so that they
// can never fall behind the options.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace artifact_scan {

// The words an option's value is one of, by option name ("--mode").
using OptionValues = std::map<std::string, std::vector<std::string>>;

// Words an option's value may also be that only the machine knows (the ids
// of its devices), by option name: the tool's arguments that print them one
// a line, and the words offered instead where that fails or takes too long.
struct ListedWords {
    std::string arguments;
    std::vector<std::string> fallback;
};
using ListedValues = std::map<std::string, ListedWords>;

// Shell completion scripts for bash and zsh, made from the parser itself:
// the commands, each one's options, and for an option's value its words
// (from `values` and `listed`), a file (a FILE or PATH) or a folder (a DIR).
std::string bash_completion(const CLI::App& app, const OptionValues& values, const ListedValues& listed);
std::string zsh_completion(const CLI::App& app, const OptionValues& values, const ListedValues& listed);

}  // namespace artifact_scan
