// SPDX-License-Identifier: MIT
// How --help is laid out: the width it wraps to, and a formatter that wraps
// every description under its own column.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdio>
#include <string>

namespace artifact_scan {

// The columns help printed on `stream` may fill: COLUMNS where it holds a
// number, else the terminal's width, else 80; never fewer than 40 (narrower,
// descriptions would be a word a line) nor more than 120 (wider lines are
// hard to read back).
std::size_t help_columns(std::FILE* stream);

// Lays the help out within `columns`: each option and command in a left
// column, its description wrapped with a hanging indent beside it, its
// default and environment variable told in the description so that a long
// default (a path) never pushes the line wide.
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(std::size_t columns);

    std::string make_option(const CLI::Option* option, bool is_positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_subcommand(const CLI::App* command) const override;
    std::string make_description(const CLI::App* app) const override;

private:
    std::string item(const std::string& head, const std::string& description) const;

    std::size_t columns_;
};

}  // namespace artifact_scan
