// SPDX-License-Identifier: MIT
// The help's layout: its width, and descriptions wrapped beside their options.

#include "commands/help_format.h"

#include <algorithm>
#include <cstdlib>

#include "commands/exit_status_help.h"
#include "common/number_text.h"
#include "platform/terminal.h"

namespace artifact_scan {

namespace {

constexpr std::size_t fallback_columns = 80;
constexpr std::size_t fewest_columns = 40;
constexpr std::size_t most_columns = 120;
// Where descriptions start: room for "  --events-findings LIST ...".
constexpr std::size_t description_column = 30;

}  // namespace

std::size_t help_columns(std::FILE* stream) {
    std::size_t columns = 0;
    // COLUMNS first: it is how a user or a script asks for a width, and
    // what a shell exports for a terminal it cannot ask.
    if (const char* set = std::getenv("COLUMNS"); set != nullptr && *set != '\0')
        if (const auto parsed = parse_whole_number(set, 1, 100000)) columns = static_cast<std::size_t>(*parsed);
    if (columns == 0 && is_terminal(stream)) columns = terminal_size(stream).columns;
    if (columns == 0) columns = fallback_columns;
    return std::clamp(columns, fewest_columns, most_columns);
}

HelpFormatter::HelpFormatter(std::size_t columns) : columns_(columns) { column_width(description_column); }

// `head` in the left column, `description` wrapped beside it, or under it
// from the next line where the head fills the column. The last column is
// left free: a line that fills it makes some terminals wrap an empty line.
std::string HelpFormatter::item(const std::string& head, const std::string& description) const {
    const std::size_t limit = columns_ - 1;
    const std::size_t column = get_column_width();
    if (description.empty()) return head + "\n";
    if (text_columns(head) + 1 >= column) return head + "\n" + wrap(description, column, column, limit) + "\n";
    std::string padded = head + std::string(column - text_columns(head), ' ');
    return padded + wrap(description, column, column, limit).substr(column) + "\n";
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool is_positional) const {
    return item("  " + make_option_name(option, is_positional) + make_option_opts(option), make_option_desc(option));
}

// "--device ID ...": the value's name and whether it repeats; what the
// parser would also put here goes to the description instead.
std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
    std::string text;
    if (option->get_type_size() == 0) return text;
    if (!option->get_type_name().empty()) text += " " + get_label(option->get_type_name());
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
    if (option->get_required()) text += " " + get_label("REQUIRED");
    return text;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
    std::string text = option->get_description();
    if (option->get_type_size() != 0 && !option->get_default_str().empty())
        text += " (default: " + option->get_default_str() + ")";
    if (!option->get_envname().empty()) text += " (environment: " + option->get_envname() + ")";
    return text;
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
    return item("  " + command->get_display_name(true), command->get_description());
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string description = app->get_description();
    return description.empty() ? std::string() : wrap(description, 0, 0, columns_ - 1) + "\n";
}

}  // namespace artifact_scan
