// SPDX-License-Identifier: MIT
// The man page the build writes against the help the tool prints: every
// command has its section, with every option and exit status its --help
// shows, and the examples each help ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tool_test {
namespace {

std::string roff_escaped(std::string text) {
    std::string escaped;
    for (const char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
}

// The lines of `help` under `heading` ("Options:"), up to the next blank line.
std::vector<std::string> section_lines(const std::string& help, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(help);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == heading) {
            inside = true;
        } else if (inside) {
            if (line.empty()) break;
            lines.push_back(line);
        }
    }
    return lines;
}

// The option names a help's "Options:" lists: "-q", "--quiet", "--frames".
std::vector<std::string> options_of(const std::string& help) {
    std::vector<std::string> names;
    for (const std::string& line : section_lines(help, "Options:")) {
        if (line.rfind("  -", 0) != 0) continue;
        std::string spelled = line.substr(2, line.find(' ', 2) - 2);
        std::istringstream parts(spelled);
        for (std::string name; std::getline(parts, name, ',');) names.push_back(name);
    }
    return names;
}

// The part of the page from `heading` to the next section.
std::string page_section(const std::string& page, const std::string& heading) {
    const auto start = page.find(".SH " + heading + "\n");
    if (start == std::string::npos) return {};
    return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

TEST(ManPage, EveryCommandHasASectionWithEachOptionAndExitStatusItsHelpShows) {
    const std::string page = read_text(MAN_PAGE);
    ASSERT_FALSE(page.empty());
    std::vector<std::string> commands;
    for (const std::string& line : section_lines(run_tool({"--help"}).out, "Subcommands:"))
        if (line.rfind("  ", 0) == 0 && line[2] != ' ') commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    EXPECT_EQ(commands, (std::vector<std::string>{"stress", "compare", "report", "devices", "merge", "help"}));
    commands.insert(commands.begin(), "");  // the tool itself
    for (const std::string& command : commands) {
        if (command == "help") continue;  // told about in the description
        SCOPED_TRACE(command.empty() ? "artifact-scan" : command);
        std::string heading = command.empty() ? "OPTIONS" : command;
        std::transform(heading.begin(), heading.end(), heading.begin(), [](unsigned char c) { return std::toupper(c); });
        const std::string section = page_section(page, heading);
        ASSERT_FALSE(section.empty()) << "no section " << heading;
        const std::string help = run_tool(command.empty() ? std::vector<std::string>{"--help"}
                                                          : std::vector<std::string>{command, "--help"})
                                     .out;
        const std::vector<std::string> options = options_of(help);
        EXPECT_GE(options.size(), 4u) << help;
        for (const std::string& option : options)
            EXPECT_NE(section.find("\\fB" + roff_escaped(option) + "\\fR"), std::string::npos) << option;
        if (command.empty()) continue;
        // "  4  incomplete: the run was ..." in the help; ".B 4" and its first
        // words in the page.
        const std::vector<std::string> statuses = section_lines(help, "Exit status:");
        EXPECT_FALSE(statuses.empty());
        for (const std::string& line : statuses) {
            if (line.size() < 6 || !std::isdigit(static_cast<unsigned char>(line[2])) || line.substr(3, 2) != "  ") continue;
            const std::string words = line.substr(5, 24);
            EXPECT_NE(section.find(".TP\n.B " + line.substr(2, 1) + "\n" + roff_escaped(words)), std::string::npos)
                << line;
        }
    }
}


TEST(ManPage, ExamplesAreThoseOfEachCommandsHelpAndSeeAlsoPointsOn) {
    const std::string page = read_text(MAN_PAGE);
    const std::string examples = page_section(page, "EXAMPLES");
    ASSERT_FALSE(examples.empty()) << page;
    std::size_t shown = 0;
    for (const char* command : {"stress", "compare", "report", "devices", "merge"}) {
        SCOPED_TRACE(command);
        // In the help, "  What it does" and the line under it, indented by four.
        const std::vector<std::string> lines = section_lines(run_tool({command, "--help"}).out, "Examples:");
        EXPECT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            if (line.rfind("    artifact-scan ", 0) != 0) continue;
            EXPECT_NE(examples.find(".nf\n" + roff_escaped(line.substr(4)) + "\n.fi\n"), std::string::npos) << line;
            ++shown;
        }
    }
    // And nothing in the page that no help shows.
    std::size_t in_page = 0;
    for (std::size_t at = examples.find(".nf\n"); at != std::string::npos; at = examples.find(".nf\n", at + 1)) ++in_page;
    EXPECT_EQ(in_page, shown);
    EXPECT_GE(shown, 5u);
    const std::string see_also = page_section(page, "\"SEE ALSO\"");
    ASSERT_FALSE(see_also.empty()) << page;
    EXPECT_NE(see_also.find("\\fB\\-\\-help\\fR"), std::string::npos) << see_also;
    EXPECT_NE(see_also.find("docs/artifact\\-scan.md"), std::string::npos) << see_also;
    EXPECT_LT(page.find(".SH EXAMPLES\n"), page.find(".SH \"SEE ALSO\"\n")) << "SEE ALSO comes last";
}

}  // namespace
}  // namespace tool_test
