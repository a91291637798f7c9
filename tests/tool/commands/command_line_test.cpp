// The stress command line, parsed in process: numbers as people type them,
// durations with units, and refusals that read like people write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command_line.h"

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

}  // namespace
}  // namespace tool_test
