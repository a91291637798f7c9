// SPDX-License-Identifier: MIT
// Every command's exit statuses, stated once for its --help, the man page and the tool's own
// summary, and the word wrapping they are printed with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace artifact_scan {

// What one exit status of a command means: a short label for the summary
// of all commands, and the meaning its own help and the man page give.
struct StatusMeaning {
    int status;
    const char* label;
    const char* meaning;
};

// A command's exit statuses, as its --help ends and the man page says them.
struct CommandStatuses {
    const char* command;
    const char* lead;  // before the table; may be empty
    std::vector<StatusMeaning> statuses;
    const char* note;  // after it, how statuses combine; may be empty
};

// Every command's, in the order the commands are listed.
const std::vector<CommandStatuses>& command_statuses();
// The statuses of `command`, which must be one of them.
const CommandStatuses& statuses_of(const std::string& command);

// "Exit status:" and a line per status, for the end of the command's help,
// in lines of at most `columns` characters.
std::string status_help(const CommandStatuses& statuses, std::size_t columns = 79);
// A line per command with its statuses' labels, for the end of the tool's help.
std::string status_summary(std::size_t columns = 79);

// The words of `text` in lines of at most `columns` characters, the first
// indented by `first_indent` spaces, the others by `indent`; a line break in
// `text` is kept, and a word too long for any line is cut where it has to be.
std::string wrap(const std::string& text, std::size_t first_indent, std::size_t indent, std::size_t columns = 79);
// The columns `text` fills on a terminal: its characters, not its UTF-8 bytes.
std::size_t text_columns(const std::string& text);

}  // namespace artifact_scan
