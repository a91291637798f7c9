// SPDX-License-Identifier: MIT
// The command line: stress's numbers as people type them, durations with
// units, and refusals that read like people write (parsed in process); the
// help, version and usage messages of the built tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/nearest_word.h"
#include "commands/usage_examples.h"
#include "kiv/version.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

// Parses `stress` with `arguments`; the settings, or the message it printed.
struct Parsed {
    // Empty when the parse came to anything but stress settings, a refusal included. Tests
    // therefore assert that it holds a value, with the message as explanation, before they read
    // through it.
    std::optional<artifact_scan::StressSettings> settings;
    std::string message;
};

// Sets an environment variable (or unsets it, for null) while it lives:
// the tool started meanwhile inherits it.
class ScopedVariable {
public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // getenv gives may no longer be good after setenv or unsetenv. The third argument of setenv,
    // 1, lets it overwrite a value already there.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // Puts back what the constructor found. Objects for the same variable must be nested, as
    // scopes do by themselves, so that the outermost one restores last.
    ~ScopedVariable() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }
    // A copy would restore the variable a second time, at the end of its own life, and could undo
    // a value set in between.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    // Empty means the variable was not set at all. That differs from a variable set to an empty
    // string, which has to come back as set and empty.
    std::optional<std::string> old_;
};

// The command line as parsed in process: what it came to, and what it
// printed on stderr.
struct ParsedLine {
    // A variant. The tests look for StressSettings in it when they want the options of a stress
    // run, and take an int to mean that the line gave no command to carry out.
    artifact_scan::Command command;
    std::string message;
};

// Takes the arguments without the program's name and adds that itself, since the parser expects
// argv[0] to be there. The list is taken by value because it is changed here and because the
// parser wants pointers to non-const characters.
ParsedLine parse_line(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "artifact-scan");
    std::vector<char*> argv;
    // The pointers lead into the strings themselves, so they are collected only after the insert,
    // which may move the strings, and the list must stay unchanged until the parser has returned.
    // No null pointer closes the array; the count alone tells where it ends.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    testing::internal::CaptureStderr();
    artifact_scan::Command command = artifact_scan::parse_command_line(static_cast<int>(argv.size()), argv.data());
    // Reading the captured text also ends the capture. GoogleTest allows one stderr capture at a
    // time, so each CaptureStderr needs this call before the next parse starts another.
    return {std::move(command), testing::internal::GetCapturedStderr()};
}

// Works as parse_line does, but supplies the word stress too, so that the cases list nothing but
// options, and narrows the result to the settings of stress. A parse that ends in another
// alternative of the variant leaves the settings empty and only the message to look at.
Parsed parse_stress(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"artifact-scan", "stress"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    testing::internal::CaptureStderr();
    const artifact_scan::Command command = artifact_scan::parse_command_line(static_cast<int>(argv.size()), argv.data());
    Parsed parsed{std::nullopt, testing::internal::GetCapturedStderr()};
    // get_if gives null for another alternative instead of throwing as std::get would. The
    // settings are copied out because the command they sit in ends with this function.
    if (const auto* stress = std::get_if<artifact_scan::StressSettings>(&command)) parsed.settings = *stress;
    return parsed;
}

TEST(StressCommandLine, DurationsTakeUnits) {
    const struct {
        const char* text;
        double seconds;
    } cases[] = {{"90", 90}, {"90s", 90}, {"1.5m", 90}, {"30m", 1800}, {"2h", 7200}, {"1d", 86400}, {"0.25", 0.25}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        const Parsed parsed = parse_stress({"--duration", test.text});
        ASSERT_TRUE(parsed.settings) << parsed.message;
        // Exact comparison is fine for these cases: 1.5 and 0.25 have exact binary forms, and so
        // do the products, so no rounding comes into it.
        EXPECT_EQ(parsed.settings->duration_seconds, test.seconds);
        EXPECT_FALSE(parsed.settings->frames) << "a duration alone leaves the frames unlimited";
    }
    // The two limits do not exclude each other: a frame count given next to a duration is kept.
    // Only when both are left out does the default of 300 frames apply.
    const Parsed both = parse_stress({"--duration", "2h", "--frames", "5"});
    ASSERT_TRUE(both.settings);
    EXPECT_EQ(both.settings->frames, 5u);
    const Parsed neither = parse_stress({});
    ASSERT_TRUE(neither.settings);
    EXPECT_EQ(neither.settings->frames, 300u);
    EXPECT_EQ(neither.settings->interval_seconds, 10);
}

// The values sit on or just past an edge where possible. 18446744073709551616 is 2^64, which would
// wrap to 0 in 64 bits, and 3651d is one day over the limit. 1e-3 would lie within 0 to 1 as a
// number, yet is refused because of how it is written. A frame count of 0 has a shorter message
// than the other bad counts.
TEST(StressCommandLine, NumbersOutOfRangeAreRefusedInPlainWords) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--frames", "0"}, "--frames must be at least 1"},
        {{"--frames", "1e23"}, "--frames must be a whole number from 1 to 18446744073709551615, not '1e23'"},
        {{"--frames", "18446744073709551616"}, "--frames must be a whole number from 1 to 18446744073709551615"},
        {{"--frames", "-3"}, "--frames must be a whole number"},
        {{"--seed", "-1"}, "--seed must be a whole number from 0 to 18446744073709551615, not '-1'"},
        {{"--seed", "1.5"}, "--seed must be a whole number"},
        {{"--fault-rate", "nan"}, "--fault-rate must be a number from 0 to 1, not 'nan'"},
        {{"--fault-rate", "inf"}, "--fault-rate must be a number from 0 to 1"},
        {{"--fault-rate", "1.01"}, "--fault-rate must be a number from 0 to 1"},
        {{"--fault-rate", "1e-3"}, "--fault-rate must be a number from 0 to 1"},
        {{"--fault-pixels", "0"}, "--fault-pixels must be a whole number from 1 to 4294967295"},
        {{"--duration", "nan"}, "--duration must be a time above 0 and at most 3650d, such as 90, 90s, 30m, 2h or 1d, not 'nan'"},
        {{"--duration", "0"}, "--duration must be a time above 0"},
        {{"--duration", "-5m"}, "--duration must be a time above 0"},
        {{"--duration", "3651d"}, "at most 3650d"},
        {{"--duration", "2w"}, "--duration must be a time"},
        {{"--duration", "1e9"}, "--duration must be a time"},
        {{"--interval", "0.01"}, "--interval must be a time of at least 0.1 s"},
        {{"--save-limit", "-1"}, "--save-limit must be a whole number from 0 to 100000"},
        {{"--size", "0x10"}, "--size must be WxH with sides from 1 to 16384, not '0x10'"},
        {{"--size", "16385x1"}, "--size must be WxH"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments[0] + " " + test.arguments[1]);
        const Parsed parsed = parse_stress(test.arguments);
        EXPECT_FALSE(parsed.settings);
        // Looks for a fragment, so a case may give just the start or a telling part of its
        // message, and the hint that follows in the real one need not be repeated in every row.
        EXPECT_NE(parsed.message.find(test.message), std::string::npos) << parsed.message;
        // The first newline must be the last character, which allows exactly one line. For an
        // empty message both sides come to npos and are equal, so it is the check above that
        // catches a refusal without words.
        EXPECT_EQ(parsed.message.find('\n'), parsed.message.size() - 1) << "one line";
    }
}

// The value of --json is optional. Alone, or followed by another option such as -q, it stands for
// \"-\"; a following word such as report.json is taken as the path. Without --json the path stays
// empty, which is how the settings tell no report from a report on stdout.
TEST(StressCommandLine, JsonAloneIsStdout) {
    const struct {
        std::vector<std::string> arguments;
        const char* path;
        bool quiet;
    } cases[] = {
        {{"--json"}, "-", false},
        {{"--json", "-q"}, "-", true},
        {{"--json", "-"}, "-", false},
        {{"--json", "report.json", "--quiet"}, "report.json", true},
        {{"--quiet"}, "", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments[0] + (test.arguments.size() > 1 ? " " + test.arguments[1] : ""));
        const Parsed parsed = parse_stress(test.arguments);
        ASSERT_TRUE(parsed.settings) << parsed.message;
        EXPECT_EQ(parsed.settings->json_path, test.path);
        EXPECT_EQ(parsed.settings->quiet, test.quiet);
    }
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes a label for SCOPED_TRACE. It quotes nothing, so an argument with a space in it looks like
// two, and an empty list gives an empty label.
std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
}

TEST(CommandLine, EachHelpEndsWithItsOwnExitStatuses) {
    // Has to live until the last run_tool of the test, as each started tool reads its own
    // inherited copy. One expected text below contains a line break with its indent, and would not
    // be found at another width.
    const ScopedVariable columns("COLUMNS", "80");  // the line breaks below are those of 80 columns
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;  // other commands' statuses
    } cases[] = {
        {{"--help"},
         {"Usage: artifact-scan [OPTIONS]", "stress   0 clean, 1 GPU errors", "4 incomplete",
          "compare  0 no artifacts, 1 artifacts found, 2 error, 3 scanner fault", "report   0 page written, 2 error",
          "devices  0 listed, 2 error", "merge    0 every device clean", "help "},
         {"Exit status:\n"}},
        {{"stress", "--help"},
         {"Usage: artifact-scan stress [OPTIONS]", "--fault-rate", "--events", "--save-frames",
          "Exit status:\n  0  every frame was what the scene", "  1  GPU errors:", "  3  scanner fault:",
          "  4  incomplete: the run was interrupted before its planned end and found no\n     GPU failure", "SIGTERM"},
         {"Like cmp", "the images match", "the list is written", "Exit statuses"}},
        {{"compare", "--help"},
         {"Usage: artifact-scan compare [OPTIONS] REFERENCE FRAME", "Like cmp:", "  0  no artifacts: the images match",
          "  1  artifacts found", "  3  scanner fault"},
         {"every frame was", "incomplete", "the list is written", "Exit statuses"}},
        {{"devices", "--help"},
         {"Usage: artifact-scan devices [OPTIONS]", "  0  the list is written", "  2  bad usage"},
         {"GPU errors", "scanner fault", "Like cmp", "incomplete", "Exit statuses"}},
        {{"report", "--help"},
         {"Usage: artifact-scan report [OPTIONS] REPORT", "  0  the page is written"},
         {"GPU errors", "Like cmp", "the list is written", "Exit statuses"}},
        {{"merge", "--help"},
         {"Usage: artifact-scan merge [OPTIONS] [REPORT...]", "The worst verdict of every run and every device", "Worst first: 3, 1, 2, 4, 0."},
         {"Like cmp", "the list is written", "every frame was", "Exit statuses"}},
    };
    // Both lists are needed: the first shows that a command explains its own statuses, the second
    // that nothing from another command's list, or from the summary in the tool's own help, has
    // slipped in.
    for (const auto& test : cases) {
        SCOPED_TRACE(joined(test.arguments));
        const ToolRun run = run_tool(test.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& text : test.shown) EXPECT_TRUE(contains(run.out, text)) << text << "\n" << run.out;
        for (const std::string& text : test.not_shown) EXPECT_FALSE(contains(run.out, text)) << text << "\n" << run.out;
        // The search text leaves out what follows the word status, so it finds the heading \"Exit
        // status:\" as well as one reading \"Exit statuses\". Everything from there to the end is
        // measured, and must stay at least one column short of the 80 set above.
        for (const std::string& line : lines_of(run.out.substr(run.out.find("Exit status"))))
            EXPECT_LE(line.size(), 79u) << "the statuses are wrapped: " << line;
    }
}

// Each spelling is compared with the output of the usual one instead of with a fixed text. Both
// runs inherit the same environment, so the help is wrapped alike in both and the comparison does
// not depend on the width.
TEST(CommandLine, HelpAndVersionHaveEveryUsualSpelling) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> same_as;
    } cases[] = {
        {{"help"}, {"--help"}},
        {{"-h"}, {"--help"}},
        {{"help", "stress"}, {"stress", "--help"}},
        {{"help", "merge"}, {"merge", "-h"}},
        {{"-V"}, {"--version"}},
        {{"stress", "--version"}, {"--version"}},
        {{"stress", "-V"}, {"--version"}},
        {{"devices", "--version"}, {"--version"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(joined(test.arguments));
        const ToolRun run = run_tool(test.arguments);
        const ToolRun expected = run_tool(test.same_as);
        EXPECT_EQ(run.status, 0) << run.err;
        // Two runs that both printed nothing would be equal, so the comparison alone would not
        // prove that there was any help.
        EXPECT_FALSE(run.out.empty());
        EXPECT_EQ(run.out, expected.out);
    }
    // Fixes the actual version line once. The cases above tie the other spellings to --version,
    // and this ties -V, and with it all of them, to the text.
    EXPECT_EQ(run_tool({"-V"}).out, std::string("artifact-scan ") + kiv::version_text + "\n");
}

// What the message offers depends on who owns the option. One that only stress takes is answered
// with a line to type, value included; one that several commands take is answered with their names
// and no line, as there is no single command to suggest. The help named at the end is that of the
// command the advice concerns, or of the tool itself when no command was given.
TEST(CommandLine, AMistakeNamesTheHelpToReadAndWhereAMisplacedOptionBelongs) {
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--frames", "3"},
         "--frames is an option of stress: artifact-scan stress --frames 3 (see artifact-scan stress --help)"},
        {{"--fault-rate=0.1", "--quiet"},
         "--fault-rate is an option of stress: artifact-scan stress --fault-rate=0.1 --quiet (see artifact-scan stress "
         "--help)"},
        {{"devices", "--frames", "3", "--json"},
         "--frames is an option of stress: artifact-scan stress --frames 3 (see artifact-scan stress --help)"},
        {{"compare", "a.png", "b.png", "--diff", "d.png", "--html", "x.html"},
         "--html is an option of stress, report and merge, not of compare (see artifact-scan compare --help)"},
        {{"--json"}, "--json is an option of stress, compare, devices and merge, not of artifact-scan itself"},
        {{"stress", "--no-such-option"}, "--no-such-option (see artifact-scan stress --help)"},
        {{"stress", "--frames", "0"}, "--frames must be at least 1 (see artifact-scan stress --help)"},
        {{"stress", "--json=-x"}, "not the option-like '-x' (see artifact-scan stress --help)"},
        {{"devices", "--json=-x"}, "not the option-like '-x' (see artifact-scan devices --help)"},
        {{"compare", "a.png"}, "FRAME is required (see artifact-scan compare --help)"},
        {{}, "a command is required: stress, compare, devices, merge or report (see artifact-scan --help)"},
        {{"help", "bogus"}, "there is no command 'bogus'"},
        {{"devices", "--ids", "--json"},
         "--ids and --json each choose what devices prints; give one (see artifact-scan devices --help)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(joined(test.arguments));
        expect_refused(run_tool(test.arguments), test.message);
    }
}


// The words of `line`, split at spaces, as a shell would hand them over.
std::vector<std::string> words_of(const std::string& line) {
    // Runs of spaces count as one break, and quotes have no meaning: --host \"a b\" would come out
    // as three words. An example line that needs quoting would therefore be parsed wrongly here.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(CommandLine, HelpIsWrappedToTheTerminalsWidth) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* columns;  // COLUMNS, or unset
        std::size_t widest;   // no line is wider
        std::size_t narrowest_widest;  // and some line is at least this wide: the room is used
    } cases[] = {
        {"the tool at 80", {"--help"}, "80", 80, 70},
        {"stress at 80", {"stress", "--help"}, "80", 80, 70},
        {"compare at 80", {"compare", "--help"}, "80", 80, 70},
        {"report at 80", {"report", "--help"}, "80", 80, 70},
        {"devices at 80", {"devices", "--help"}, "80", 80, 70},
        {"merge at 80", {"merge", "--help"}, "80", 80, 70},
        {"help stress at 80", {"help", "stress"}, "80", 80, 70},
        {"stress at 60", {"stress", "--help"}, "60", 60, 50},
        {"merge at 50", {"merge", "--help"}, "50", 50, 40},
        {"stress at 132", {"stress", "--help"}, "132", 120, 110},  // held to 120 columns
        {"stress at 10, held to 40", {"stress", "--help"}, "10", 40, 30},
        {"COLUMNS not a number: 80", {"stress", "--help"}, "wide", 80, 70},
        {"no COLUMNS and no terminal: 80", {"stress", "--help"}, nullptr, 80, 70},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Made anew for each case, so the variable is back to its former state before the next
        // case sets its own. A null pointer unsets it, which is how the last case gets a tool
        // without COLUMNS.
        const ScopedVariable columns("COLUMNS", test.columns);
        const ToolRun run = run_tool(test.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The widest line is kept over the whole output, because the lower bound applies to one
        // line only. Without that bound, help wrapped far too narrowly would pass every upper
        // limit: at 132 columns the widest line must lie between 110 and 120.
        std::size_t widest = 0;
        for (const std::string& line : lines_of(run.out)) {
            EXPECT_LE(line.size(), test.widest) << line;
            widest = std::max(widest, line.size());
        }
        EXPECT_GE(widest, test.narrowest_widest) << run.out;
    }
}

TEST(CommandLine, HelpTellsChoicesDefaultsAndExamples) {
    const ScopedVariable columns("COLUMNS", "80");
    const std::string help = run_tool({"stress", "--help"}).out;
    // Two spaces, 24 characters of option and four more spaces put the description at offset 30.
    // The same 30 is the indent expected of a continued description further down, so a change to
    // the column width touches both.
    EXPECT_TRUE(contains(help, "\n  --mode {sync,async,both}    sync, async or both")) << help;
    EXPECT_FALSE(contains(help, "TEXT:")) << help;
    EXPECT_TRUE(contains(help, "(default: 1280x720)")) << help;
    EXPECT_TRUE(contains(help, "(environment: ARTIFACT_SCAN_HOST)")) << help;
    // A description goes on under its own column, not at the line's start.
    EXPECT_TRUE(contains(help, "lists them (repeatable, or comma-separated): each\n" + std::string(30, ' ') + "device"))
        << help;
    // Every command's help ends with its examples, then its statuses.
    for (const char* command : {"stress", "compare", "report", "devices", "merge"}) {
        SCOPED_TRACE(command);
        const std::string text = run_tool({command, "--help"}).out;
        const auto examples = text.find("\nExamples:\n");
        // Stops the test here, since the substr below would throw if it were given npos as its
        // start.
        ASSERT_NE(examples, std::string::npos) << text;
        EXPECT_LT(examples, text.find("\nExit status:\n"));
        std::size_t shown = 0;
        for (const artifact_scan::UsageExample& example : artifact_scan::usage_examples()) {
            // The std::string makes this a comparison of text. Two plain character pointers would
            // be compared by address.
            if (example.command != std::string(command)) continue;
            // The four spaces before and the newline after require the example to stand whole on a
            // line of its own. Wrapped, it could no longer be copied into a shell as it is.
            EXPECT_TRUE(contains(text.substr(examples), "\n    " + std::string(example.line) + "\n")) << example.line;
            ++shown;
        }
        // Without this count, a command that has no example would pass, as the loop would then
        // have checked nothing.
        EXPECT_GE(shown, 1u);
    }
}

TEST(CommandLine, EveryExampleIsALineTheToolTakes) {
    for (const artifact_scan::UsageExample& example : artifact_scan::usage_examples()) {
        SCOPED_TRACE(example.line);
        std::vector<std::string> words = words_of(example.line);
        ASSERT_EQ(words.at(0), "artifact-scan");
        ASSERT_EQ(words.at(1), example.command);
        // parse_line puts the program's name in front itself. Left in place, the name would be
        // read as the command.
        words.erase(words.begin());
        const ParsedLine parsed = parse_line(words);
        EXPECT_FALSE(std::holds_alternative<int>(parsed.command)) << parsed.message;
        EXPECT_EQ(parsed.message, "");
    }
}

// The last column matters most for the refusals without a suggestion: their expected text would
// still be found if a wrong guess came after it. The limit shows in the rows: two edits in the
// long --hang-timout row at most, none at three, and no guess for words as short as -x or he.
TEST(CommandLine, ATypoIsAnsweredWithTheWordMeantOrNone) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
        bool suggests;  // says "did you mean"
    } cases[] = {
        {"a command one letter short", {"stres", "--frames", "5"},
         "unknown command stres; did you mean stress? (see artifact-scan --help)", true},
        {"a command with two letters swapped", {"mrege", "a.json"}, "unknown command mrege; did you mean merge?", true},
        {"a command alone", {"devcies"}, "unknown command devcies; did you mean devices?", true},
        {"an option one letter short", {"stress", "--duraton", "60"},
         "unknown option --duraton; did you mean --duration? (see artifact-scan stress --help)", true},
        {"an option with its value", {"stress", "--duraton=60"}, "unknown option --duraton; did you mean --duration?", true},
        {"an option with one dash", {"stress", "-frames", "3"}, "unknown option -frames; did you mean --frames?", true},
        {"two edits in a long option", {"stress", "--hang-timout", "5", "--sede", "2"},
         "unknown option --hang-timout; did you mean --hang-timeout?", true},
        {"another command's option", {"devices", "--jsn"}, "unknown option --jsn; did you mean --json?", true},
        {"an option before any command", {"--duraton", "60"},
         "unknown option --duraton; did you mean --duration, an option of stress? (see artifact-scan stress --help)", true},
        {"a help topic", {"help", "comapre"}, "there is no command 'comapre'; did you mean compare?", true},
        {"a word far from every command", {"frobnicate"},
         "unknown command frobnicate; the commands are stress, compare, report, devices, merge and help", false},
        {"an option far from every option", {"stress", "--no-such-option"},
         "unknown option --no-such-option (see artifact-scan stress --help)", false},
        {"three edits away", {"stress", "--durxtxox", "5"}, "unknown option --durxtxox (see", false},
        {"a short option is never guessed at", {"stress", "-x"}, "unknown option -x (see", false},
        {"a short command is never guessed at", {"he"}, "unknown command he; the commands are", false},
        {"an option's name is no command", {"frames"}, "unknown command frames; the commands are", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = run_tool(test.arguments);
        expect_refused(run, test.message);
        EXPECT_EQ(contains(run.err, "did you mean"), test.suggests) << run.err;
        EXPECT_FALSE(contains(run.err, "stress stres")) << "never a line that is wrong again: " << run.err;
    }
}

// A guess needs one clear winner of the same kind as the typed word. --hml is one added letter
// from --html and one changed letter from --xml, so neither is offered. -x is a single change from
// -q, but with so few letters that says nothing.
TEST(NearestWord, OnlyAWordCloseEnoughAndAloneInBeingSo) {
    const std::vector<std::string> known = {"--frames", "--fast", "--seed", "--size", "--html",
                                            "--xml",    "stress", "merge",  "-q"};
    const struct {
        const char* typed;
        std::optional<std::string> meant;
    } cases[] = {
        {"--frame", "--frames"},   // one dropped
        {"--framse", "--frames"},  // two swapped count one
        {"--fames", "--frames"},
        {"--fmaers", std::nullopt},  // three edits
        {"--fst", "--fast"},
        {"--sede", "--seed"},
        {"--hml", std::nullopt},  // --html and --xml are as near: no guess
        {"--frames", std::nullopt},  // no typo at all
        {"stess", "stress"},
        {"--stress", std::nullopt},  // an option is never a command
        {"frames", std::nullopt},    // nor a command an option
        {"-x", std::nullopt},        // too short to tell
        {"--q", "-q"},
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.typed);
        EXPECT_EQ(artifact_scan::nearest_word(test.typed, known), test.meant);
    }
    // Three edits: k to s, e to i, and a g added. In the next line, r and e trade places, which
    // counts as one edit where plain insert, delete and replace would need two. From an empty
    // word, each letter is one insertion.
    EXPECT_EQ(artifact_scan::edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(artifact_scan::edit_distance("merge", "mrege"), 1u);
    EXPECT_EQ(artifact_scan::edit_distance("", "abc"), 3u);
}

// The limit applies to the value in use, whichever way it came: 4096 bytes pass and 4097 do not.
// An environment value that is too long does no harm when --host is given, since that one wins.
// Parsing in process lets the 128 KiB name reach the parser without meeting the system's own limit
// on one argument of a started program.
TEST(StressCommandLine, TheHostNameIsHeldToWhatItsReportsMayHold) {
    const std::string longest(4096, 'h');
    const std::string longer(4097, 'h');
    const struct {
        const char* name;
        std::optional<std::string> flag;         // --host
        std::optional<std::string> environment;  // ARTIFACT_SCAN_HOST
        bool accepted;
        std::size_t host_bytes;
    } cases[] = {
        {"4096 bytes on the command line", longest, std::nullopt, true, 4096},
        {"4097 bytes on the command line", longer, std::nullopt, false, 0},
        {"4096 bytes in the environment", std::nullopt, longest, true, 4096},
        {"4097 bytes in the environment", std::nullopt, longer, false, 0},
        {"the command line's over a long environment", std::string("node-7"), longer, true, 6},
        {"128 KiB", std::string(128 * 1024, 'h'), std::nullopt, false, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Without an environment value in the case, the variable is unset, so that one from the
        // surrounding shell cannot stand in for the host name.
        const ScopedVariable environment("ARTIFACT_SCAN_HOST", test.environment ? test.environment->c_str() : nullptr);
        const Parsed parsed =
            parse_stress(test.flag ? std::vector<std::string>{"--host", *test.flag} : std::vector<std::string>{});
        // An assertion, because the branch below reads through the settings whenever the case
        // expects them to be there.
        ASSERT_EQ(parsed.settings.has_value(), test.accepted) << parsed.message;
        if (test.accepted) {
            EXPECT_EQ(parsed.settings->host.size(), test.host_bytes);
            EXPECT_EQ(parsed.message, "");
        } else {
            // The fragment ends before the number of bytes, which is not the same in each refused
            // case.
            EXPECT_NE(parsed.message.find("--host (or ARTIFACT_SCAN_HOST) must be at most 4096 bytes, not "),
                      std::string::npos)
                << parsed.message.substr(0, 200);
            EXPECT_EQ(parsed.message.find('\n'), parsed.message.size() - 1) << "one line";
        }
    }
}

// Takes a name of the greatest length through both commands, since stress must not write a report
// that merge then turns down. If either limit is changed without the other, this is the test that
// notices.
TEST(StressCommandLine, TheLongestHostNameMakesAReportMergeTakes) {
    const std::string folder = scratch_folder("longest_host");
    const std::string host(4096, 'n');
    const ToolRun run = run_tool({"stress", "--frames", "2", "--size", "16x16", "--host", host, "--json",
                                  folder + "run.json", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = nlohmann::json::parse(read_text(folder + "run.json"));
    EXPECT_EQ(report["host"]["name"].get<std::string>().size(), 4096u);
    const ToolRun merged = run_tool({"merge", folder + "run.json", "--json", folder + "merged.json"});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.err, "");
    const auto table = nlohmann::json::parse(read_text(folder + "merged.json"));
    // The search in the dumped text works because the name is made of plain letters, which JSON
    // writes unescaped. It also leaves open where in the merged report the name stands.
    EXPECT_TRUE(contains(table.dump(), host));
    // One byte more than the name accepted above, which pins the limit from the other side in the
    // built tool as well.
    const ToolRun refused = run_tool({"stress", "--frames", "2", "--host", host + "n"});
    expect_refused(refused, "must be at most 4096 bytes, not 4097 (see artifact-scan stress --help)");
}


TEST(CommandLine, DevicesIdsAreTheIdsOfTheDevicesThatCanDraw) {
    const ToolRun table = run_tool({"devices"});
    const ToolRun ids = run_tool({"devices", "--ids"});
    // The two forms must agree on the exit status whatever it is, so the test does not assume
    // which devices the machine has.
    EXPECT_EQ(ids.status, table.status) << ids.err;
    // The table's first column, past its heading, for each device without
    // "cannot draw"; an API's own line ("vulkan: no device: ...") is none.
    std::string wanted;
    const std::vector<std::string> lines = lines_of(table.out);
    ASSERT_FALSE(lines.empty());
    for (std::size_t index = 1; index < lines.size(); ++index) {
        // The id is everything up to the first space; on a line without one, find gives npos and
        // the whole line is taken.
        const std::string id = lines[index].substr(0, lines[index].find(' '));
        if (id.back() == ':' || contains(lines[index], "cannot draw: ")) continue;
        wanted += id + "\n";
    }
    // Compares the complete output, so the order of the table, one id to a line and the closing
    // newline are all part of what is checked.
    EXPECT_EQ(ids.out, wanted);
    // The newline put in front lets the first line match as well, and the two around the word
    // demand a whole line, so a longer id that merely contains it does not count.
    EXPECT_TRUE(contains("\n" + ids.out, "\nsoftware\n")) << ids.out;
}

}  // namespace
}  // namespace tool_test
