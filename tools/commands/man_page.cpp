// SPDX-License-Identifier: MIT
// The manual page, written from the command line's own declarations.

#include "commands/man_page.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>

#include "commands/exit_status_help.h"
#include "commands/usage_examples.h"
#include "kiv/version.h"

namespace artifact_scan {

namespace {

// Text as roff shows it: backslashes and dashes escaped (so options read
// as typed and copy as typed), and no line taken for a request.
std::string roff(const std::string& text) {
    // Escapes go into a new string one character at a time, so a backslash added here is never
    // escaped again: "--host" comes out as "\-\-host". Font changes and macros must be added
    // around the result, not passed through it, or they would print as text.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\')
            escaped += "\\e";
        else if (c == '-')
            escaped += "\\-";
        else
            escaped += c;
    }
    // A dot or apostrophe at the start would make roff read the text as a request and drop it. The
    // zero-width "\&" takes that first place, so ".5" becomes "\&.5". It is put in after the loop,
    // which would have escaped its backslash.
    if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped.insert(0, "\\&");
    return escaped;
}

// man_page calls this on text already escaped; "\-" has no letter in it and comes through
// unchanged.
std::string upper(std::string text) {
    // The unsigned char parameter matters: toupper is undefined for the negative values a plain
    // char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// CLI11 hides a command whose group is empty from --help, and the page leaves out the same ones.
bool shown(const CLI::App& command) { return !command.get_group().empty(); }

// "-q, --quiet", "--renderer NAME".
std::string option_heading(const CLI::Option& option) {
    std::string heading;
    // CLI11 keeps names without their dashes, so they are put back here: "q" and "quiet" give "-q,
    // --quiet", each name in bold and the comma in roman.
    for (const std::string& name : option.get_snames()) heading += (heading.empty() ? "" : ", ") + ("\\fB" + roff("-" + name) + "\\fR");
    for (const std::string& name : option.get_lnames()) heading += (heading.empty() ? "" : ", ") + ("\\fB" + roff("--" + name) + "\\fR");
    // A flag takes no value, so its maximum is 0 and no type name follows it.
    if (option.get_expected_max() != 0 && !option.get_type_name().empty())
        heading += " \\fI" + roff(option.get_type_name()) + "\\fR";
    return heading;
}

std::string option_items(const CLI::App& command, const std::map<std::string, std::string>& told_defaults) {
    std::string text;
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional()) continue;
        // .TP takes the next line as the tag and what follows as the indented body, so the heading
        // has to stay on one line.
        text += ".TP\n" + option_heading(*option) + "\n" + roff(option->get_description());
        // Keys must be spelled as get_name returns them, dashes included, such as "--renderer".
        // One entry serves that option in every command that has it.
        const auto told = told_defaults.find(option->get_name());
        // A told default wins over the parser's, and an empty one leaves the note out altogether.
        const std::string fallback = told != told_defaults.end() ? told->second : option->get_default_str();
        if (!fallback.empty() && option->get_expected_max() != 0) text += " (default: " + roff(fallback) + ")";
        if (!option->get_envname().empty()) text += " (environment: \\fB" + roff(option->get_envname()) + "\\fR)";
        text += "\n";
    }
    return text;
}

std::string synopsis(const CLI::App& command) {
    std::string text = ".B artifact\\-scan " + roff(command.get_name()) + "\n.RI [ OPTIONS ]";
    for (const CLI::Option* option : command.get_options()) {
        if (!option->get_positional()) continue;
        const std::string name = roff(option->get_name());
        const bool repeated = option->get_expected_max() > 1;
        // A required positional that repeats gives ".I NAME ...", an optional one ".RI [ NAME ]
        // ...". Each starts with a newline because a macro counts only at the start of a line.
        text += option->get_required() ? "\n.I " + name + (repeated ? " ..." : "")
                                       : "\n.RI [ " + name + " ]" + (repeated ? " ..." : "");
    }
    return text + "\n";
}

std::string status_items(const CommandStatuses& statuses) {
    std::string text;
    // The first character is read, so lead and note must not be null; an empty one adds no
    // paragraph.
    if (*statuses.lead != '\0') text += ".PP\n" + roff(statuses.lead) + "\n";
    for (const StatusMeaning& status : statuses.statuses)
        text += ".TP\n.B " + std::to_string(status.status) + "\n" + roff(status.meaning) + "\n";
    if (*statuses.note != '\0') text += ".PP\n" + roff(statuses.note) + "\n";
    return text;
}

}  // namespace

std::string man_page(const CLI::App& app, const std::map<std::string, std::string>& told_defaults) {
    // Given a filter, CLI11 goes through all declared subcommands; without one it returns only
    // those met in parsing.
    const auto commands = app.get_subcommands([](const CLI::App* command) { return shown(*command); });
    // The empty third argument holds the date's place, so that the version and the manual's name
    // stay in theirs.
    std::string page = ".TH ARTIFACT\\-SCAN 1 \"\" \"" + roff(std::string("artifact-scan ") + kiv::version_text) +
                       "\" \"User Commands\"\n";
    page += ".SH NAME\nartifact\\-scan \\- stress a GPU and check its frames with the artifact scanner plug\\-in\n";
    // These options are written by hand: a new global option appears under OPTIONS by itself, but
    // here only if added.
    page += ".SH SYNOPSIS\n.B artifact\\-scan\n.I COMMAND\n.RI [ OPTIONS ]\n.br\n.B artifact\\-scan\n"
            ".RB [ \\-h | \\-V | \\-\\-list\\-devices ]\n";
    page += ".SH DESCRIPTION\n" + roff(app.get_description()) + "\n.PP\nThe commands:\n";
    for (const CLI::App* command : commands)
        page += ".TP\n.B " + roff(command->get_name()) + "\n" + roff(command->get_description()) + "\n";
    page += ".SH OPTIONS\n" + option_items(app, told_defaults);
    for (const CLI::App* command : commands) {
        // The help command stays in the list of commands above but gets no section.
        if (command->get_name() == "help") continue;
        page += ".SH " + upper(roff(command->get_name())) + "\n" + synopsis(*command);
        page += ".PP\n" + roff(command->get_description()) + "\n";
        // Positionals are described here because option_items passes over them.
        for (const CLI::Option* option : command->get_options()) {
            if (!option->get_positional()) continue;
            page += ".TP\n.I " + roff(option->get_name()) + "\n" + roff(option->get_description()) + "\n";
        }
        page += ".SS Options\n" + option_items(*command, told_defaults);
        page += ".SS \"Exit status\"\n" + status_items(statuses_of(command->get_name()));
    }
    page += ".SH \"EXIT STATUS\"\nEach command's section above lists its own.\n";
    // This text is already escaped and does not go through roff(), so new entries need their
    // dashes written as "\-".
    page += ".SH ENVIRONMENT\n"
            ".TP\n.B ARTIFACT_SCAN_HOST\nThe machine's name in the outputs of stress, where \\fB\\-\\-host\\fR is not given.\n"
            ".TP\n.B KIV_EGL_DEVICE\nThe EGL device that \\fB\\-\\-renderer opengl\\fR draws on.\n"
            ".TP\n.B KIV_VULKAN_DEVICE\nThe Vulkan device that \\fB\\-\\-renderer vulkan\\fR draws on.\n"
            ".TP\n.B TERM\nWith \\fBdumb\\fR, or unset, the progress of stress is plain lines instead of bars "
            "redrawn in place, and its verdict is not coloured.\n"
            ".TP\n.B NO_COLOR\nSet to anything but empty, the verdict of stress is never coloured; it is "
            "coloured only on a terminal.\n"
            ".TP\n.B COLUMNS\nThe width \\fB\\-\\-help\\fR wraps to, where it is not the terminal's.\n";
    page += ".SH EXAMPLES\n";
    for (const UsageExample& example : usage_examples())
        page += ".PP\n" + roff(example.what) + ":\n.RS\n.nf\n" + roff(example.line) + "\n.fi\n.RE\n";
    page += ".SH \"SEE ALSO\"\n"
            "\\fBartifact\\-scan\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR, the same as each section above; "
            "the manual of the tool, docs/artifact\\-scan.md in its source, with the format of each output, and "
            "the JSON schemas of the report, the events and the JSON of merge and devices in docs/schemas.\n";
    return page;
}

}  // namespace artifact_scan
