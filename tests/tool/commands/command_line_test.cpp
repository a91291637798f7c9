// SPDX-License-Identifier: MIT
// The command line: stress's numbers as people type them, durations with
// units, and refusals that read like people write (parsed in process); the
// help, version and usage messages of the built tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_line.h"
#include "kiv/version.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

// Parses `stress` with `arguments`; the settings, or the message it printed.
struct Parsed {
    std::optional<artifact_scan::StressSettings> settings;
    std::string message;
};

Parsed parse_stress(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"artifact-scan", "stress"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    testing::internal::CaptureStderr();
    const artifact_scan::Command command = artifact_scan::parse_command_line(static_cast<int>(argv.size()), argv.data());
    Parsed parsed{std::nullopt, testing::internal::GetCapturedStderr()};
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
        EXPECT_EQ(parsed.settings->duration_seconds, test.seconds);
        EXPECT_FALSE(parsed.settings->frames) << "a duration alone leaves the frames unlimited";
    }
    const Parsed both = parse_stress({"--duration", "2h", "--frames", "5"});
    ASSERT_TRUE(both.settings);
    EXPECT_EQ(both.settings->frames, 5u);
    const Parsed neither = parse_stress({});
    ASSERT_TRUE(neither.settings);
    EXPECT_EQ(neither.settings->frames, 300u);
    EXPECT_EQ(neither.settings->interval_seconds, 10);
}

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
        EXPECT_NE(parsed.message.find(test.message), std::string::npos) << parsed.message;
        EXPECT_EQ(parsed.message.find('\n'), parsed.message.size() - 1) << "one line";
    }
}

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

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
}

TEST(CommandLine, EachHelpEndsWithItsOwnExitStatuses) {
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
         {"Usage: artifact-scan merge [OPTIONS] REPORT...", "The worst verdict of every run and every device", "Worst first: 3, 1, 2, 4, 0."},
         {"Like cmp", "the list is written", "every frame was", "Exit statuses"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(joined(test.arguments));
        const ToolRun run = run_tool(test.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (const std::string& text : test.shown) EXPECT_TRUE(contains(run.out, text)) << text << "\n" << run.out;
        for (const std::string& text : test.not_shown) EXPECT_FALSE(contains(run.out, text)) << text << "\n" << run.out;
        for (const std::string& line : lines_of(run.out.substr(run.out.find("Exit status"))))
            EXPECT_LE(line.size(), 79u) << "the statuses are wrapped: " << line;
    }
}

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
        EXPECT_FALSE(run.out.empty());
        EXPECT_EQ(run.out, expected.out);
    }
    EXPECT_EQ(run_tool({"-V"}).out, std::string("artifact-scan ") + kiv::version_text + "\n");
}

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
         "--html is an option of stress and report, not of compare (see artifact-scan compare --help)"},
        {{"--json"}, "--json is an option of stress, compare, devices and merge, not of artifact-scan itself"},
        {{"stress", "--no-such-option"}, "--no-such-option (see artifact-scan stress --help)"},
        {{"stress", "--frames", "0"}, "--frames must be at least 1 (see artifact-scan stress --help)"},
        {{"stress", "--json=-x"}, "not the option-like '-x' (see artifact-scan stress --help)"},
        {{"devices", "--json=-x"}, "not the option-like '-x' (see artifact-scan devices --help)"},
        {{"compare", "a.png"}, "FRAME is required (see artifact-scan compare --help)"},
        {{}, "a command is required: stress, compare, devices, merge or report (see artifact-scan --help)"},
        {{"help", "bogus"}, "there is no command 'bogus'"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(joined(test.arguments));
        expect_refused(run_tool(test.arguments), test.message);
    }
}

}  // namespace
}  // namespace tool_test
