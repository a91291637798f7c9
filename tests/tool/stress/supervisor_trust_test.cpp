// SPDX-License-Identifier: MIT
// Whether the stress supervisor can be trusted: it fails closed (a device's
// process that ends without a sound final outcome, or breaks the protocol,
// is crashed and never a pass; text that is not the protocol is passed
// over), raises no "hung" for a run that was stopped and continued, gives
// setup and teardown each their own hang timeout, and gives every failure
// the time of its last frame and of its detection, in UTC too. Through the
// real tool, with device processes made to misbehave by preloaded libraries
// (support/channel_shim.cpp, support/fault_shim.cpp); the protocol's reader
// itself in process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "schema_check.h"
#include "scoped_environment.h"
#include "stress/device_protocol.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The common options of these runs: a small software frame, one scan path,
// every output a verdict is read from.
std::vector<std::string> stress_arguments(const std::string& folder, std::vector<std::string> extra) {
    std::vector<std::string> arguments{"stress",   "--size",  "32x16",          "--mode",   "sync",
                                       "--json",   folder + "report.json",      "--events", folder + "events.jsonl",
                                       "--log",    folder + "host.log"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

const json& only_device(const json& report) { return report["devices"][0]; }

// UTC to the millisecond, as a count of milliseconds since 1970.
const std::regex utc_millis("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.([0-9]{3})Z$");

std::optional<std::int64_t> utc_milliseconds(const json& text) {
    std::smatch parts;
    if (!text.is_string()) return std::nullopt;
    const std::string value = text;
    if (!std::regex_match(value, parts, utc_millis)) return std::nullopt;
    std::tm fields{};
    fields.tm_year = std::stoi(parts[1]) - 1900;
    fields.tm_mon = std::stoi(parts[2]) - 1;
    fields.tm_mday = std::stoi(parts[3]);
    fields.tm_hour = std::stoi(parts[4]);
    fields.tm_min = std::stoi(parts[5]);
    fields.tm_sec = std::stoi(parts[6]);
    return std::int64_t{timegm(&fields)} * 1000 + std::stoi(parts[7]);
}

// The device's records in the event stream never go back in time, and its
// `end` is the last of them.
void expect_events_in_time(const std::string& events_path) {
    double latest = 0;
    std::string last_kind;
    for (const std::string& line : lines_of(read_text(events_path))) {
        const json event = json::parse(line);
        EXPECT_GE(event["seconds"].get<double>(), latest) << line;
        latest = std::max(latest, event["seconds"].get<double>());
        last_kind = event["event"];
    }
    EXPECT_EQ(last_kind, "end");
}

// A device process that misbehaves towards its supervisor, and what the
// run makes of it.
struct ChannelCase {
    const char* name;
    const char* modes;  // KIV_CHANNEL_SHIM
    int status;
    const char* ended;   // the device's run.ended
    const char* detail;  // part of the failure's detail; none for a pass
    std::uint64_t frames;  // frames scanned, as its heartbeats counted them
};

void PrintTo(const ChannelCase& test, std::ostream* out) { *out << test.name; }

class DeviceChannel : public testing::TestWithParam<ChannelCase> {};

TEST_P(DeviceChannel, NeverPassesWithoutASoundFinalOutcome) {
#ifndef CHANNEL_SHIM
    GTEST_SKIP() << "the channel shim is not built here (sanitizer builds)";
#else
    const ChannelCase& test = GetParam();
    const std::string folder = scratch_folder(std::string("channel_") + test.name);
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", CHANNEL_SHIM);
    const kiv_test::ScopedEnvironment modes("KIV_CHANNEL_SHIM", test.modes);
    const ToolRun run = run_tool(stress_arguments(folder, {"--frames", "20", "--hang-timeout", "20"}));
    EXPECT_EQ(run.status, test.status) << run.out << run.err;
    expect_valid_outputs({folder + "report.json", folder + "events.jsonl"});
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["verdict"]["exit_status"], test.status);
    const json& device = only_device(report);
    const json& ran = device["run"];
    EXPECT_EQ(ran["ended"], test.ended) << ran.dump();
    EXPECT_EQ(device["verdict"]["exit_status"], test.status);
    const std::string result = device["verdict"]["result"];
    EXPECT_EQ(ran["frames_scanned"], test.frames) << ran.dump();
    if (test.detail == nullptr) {
        EXPECT_TRUE(ran["failure"].is_null());
        EXPECT_EQ(result.find("crashed"), std::string::npos) << result;
    } else {
        const json& failure = ran["failure"];
        ASSERT_TRUE(failure.is_object()) << ran.dump();
        EXPECT_EQ(failure["kind"], "crashed");
        EXPECT_NE(failure["detail"].get<std::string>().find(test.detail), std::string::npos) << failure.dump();
        EXPECT_NE(result.find("crashed"), std::string::npos) << result;
        EXPECT_NE(result.find(test.detail), std::string::npos) << result;
        EXPECT_NE(run.out.find("result: crashed"), std::string::npos) << run.out;
        EXPECT_TRUE(utc_milliseconds(failure["detected_utc"])) << failure.dump();
    }
    expect_events_in_time(folder + "events.jsonl");
#endif
}

const ChannelCase channel_cases[] = {
    // Every planned frame, whatever else was on the channel.
    {"text_without_the_token_is_passed_over", "print", 0, "completed", nullptr, 20},
    {"a_flood_without_the_token_is_passed_over", "flood-text", 0, "completed", nullptr, 20},
    // Nothing it said counts: it is stopped before its first frame.
    {"judged_and_exit_0_without_an_outcome", "judged-exit", 1, "crashed", "it ended without its final outcome", 0},
    {"a_failure_that_is_an_empty_array", "failure-array", 1, "crashed", "failure is not an array of 8", 0},
    {"a_message_that_does_not_parse", "unparsable", 1, "crashed", "an outcome that does not parse", 0},
    {"a_line_of_several_mebibytes", "flood", 1, "crashed", "a line longer than 4 MiB", 0},
    // A sound-looking end that does not cover the plan.
    {"a_final_outcome_short_of_the_plan", "short-plan", 1, "crashed", "1 of 20 frames", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceChannel, testing::ValuesIn(channel_cases),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// Setup and teardown have a hang timeout each, and the planned time counts
// from the first frame: a device slow at both ends is not hung, one that
// never finishes starting is.
TEST(PhaseClocks, SetupAndTeardownHaveAHangTimeoutEach) {
#ifndef CHANNEL_SHIM
    GTEST_SKIP() << "the channel shim is not built here (sanitizer builds)";
#else
    struct Case {
        const char* name;
        const char* modes;
        int status;
        const char* ended;
        bool starting;  // the failure was while starting
    };
    // Duration 1 s, hang timeout 3 s: 1.2 s of setup, a last frame of 1.6 s
    // (from 1.9 s into the process) and 1.2 s of teardown are each well
    // under the timeout (a loaded machine stretches them), yet the frames
    // end at about 3.5 s and the process at 4.7 s, past the planned time
    // plus the timeout when counted from the process's start.
    const Case cases[] = {
        {"slow setup, last frame and teardown", "slow-start:1.2,slow-frames-after:1.9,slow-frames:1.6,slow-exit:1.2", 0,
         "completed", false},
        {"setup longer than the hang timeout", "slow-start:3.6", 1, "hung", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder(std::string("phases_") + std::to_string(&test - cases));
        const kiv_test::ScopedEnvironment preload("LD_PRELOAD", CHANNEL_SHIM);
        const kiv_test::ScopedEnvironment modes("KIV_CHANNEL_SHIM", test.modes);
        const ToolRun run = run_tool(stress_arguments(folder, {"--duration", "1", "--hang-timeout", "3"}));
        EXPECT_EQ(run.status, test.status) << run.out << run.err;
        const json report = json::parse(read_text(folder + "report.json"));
        const json& ran = only_device(report)["run"];
        EXPECT_EQ(ran["ended"], test.ended) << ran.dump();
        EXPECT_EQ(only_device(report)["verdict"]["exit_status"], test.status);
        if (test.starting) {
            EXPECT_EQ(ran["frames_scanned"], 0);
            EXPECT_TRUE(ran["failure"]["starting"].get<bool>()) << ran.dump();
            EXPECT_NE(ran["failure"]["detail"].get<std::string>().find("no frame for 3 s"), std::string::npos);
            EXPECT_TRUE(ran["failure"]["last_frame_seconds"].is_null());
            EXPECT_TRUE(ran["failure"]["last_frame_utc"].is_null());
        } else {
            EXPECT_GT(ran["frames_scanned"].get<std::uint64_t>(), 0u);
            EXPECT_GE(ran["elapsed_seconds"].get<double>(), 1.0);
            EXPECT_TRUE(ran["failure"].is_null()) << ran.dump();
        }
    }
#endif
}

// The times a failure gives: its last completed frame, and when it was
// detected, in seconds and in UTC. A hang is seen a hang timeout after its
// last frame; a crash at once.
TEST(FailureTimes, AreTheLastFrameAndTheDetectionInSecondsAndUtc) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "the fault shim is not built here (sanitizer builds, no GL or Vulkan)";
#else
    constexpr double hang_timeout = 1;
    struct Case {
        const char* name;
        const char* fault;
        const char* kind;
        double least_gap;  // between the last frame and the detection, in seconds
        double most_gap;
    };
    const Case cases[] = {
        {"a hang is detected a hang timeout after its last frame", "sw-hang-readback:30", "hung", hang_timeout,
         hang_timeout + 0.6},
        {"a crash is detected at once", "sw-segv:30", "crashed", 0, 0.5},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder(std::string("times_") + test.kind);
        const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
        const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", test.fault);
        const ToolRun run = run_tool(stress_arguments(folder, {"--frames", "100", "--hang-timeout", "1"}));
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        expect_valid_outputs({folder + "report.json", folder + "events.jsonl"});
        const json report = json::parse(read_text(folder + "report.json"));
        const json& ran = only_device(report)["run"];
        const json& failure = ran["failure"];
        ASSERT_TRUE(failure.is_object()) << ran.dump();
        EXPECT_EQ(failure["kind"], test.kind);
        ASSERT_TRUE(failure["last_frame_seconds"].is_number()) << failure.dump();
        const double last_frame = failure["last_frame_seconds"];
        const double detected = failure["seconds"];
        EXPECT_GE(detected - last_frame, test.least_gap) << failure.dump();
        EXPECT_LE(detected - last_frame, test.most_gap) << failure.dump();
        EXPECT_DOUBLE_EQ(last_frame, ran["elapsed_seconds"].get<double>()) << "the last heartbeat's time";
        // The same moments in UTC, after the run's start.
        const auto last_frame_utc = utc_milliseconds(failure["last_frame_utc"]);
        const auto detected_utc = utc_milliseconds(failure["detected_utc"]);
        ASSERT_TRUE(last_frame_utc && detected_utc) << failure.dump();
        EXPECT_NEAR(static_cast<double>(*detected_utc - *last_frame_utc) / 1000, detected - last_frame, 0.01);
        const std::string started = report["host"]["started_utc"];
        EXPECT_GE(*last_frame_utc / 1000, *utc_milliseconds(json(started.substr(0, 19) + ".000Z")) / 1000);
        // The failure event says the same; the end comes after it, in time
        // as in order.
        bool failure_event = false;
        for (const std::string& line : lines_of(read_text(folder + "events.jsonl"))) {
            const json event = json::parse(line);
            if (event["event"] != test.kind) continue;
            failure_event = true;
            EXPECT_EQ(event["seconds"], detected);
            EXPECT_EQ(event["last_frame_seconds"], last_frame);
            EXPECT_EQ(event["detected_utc"], failure["detected_utc"]);
            EXPECT_EQ(event["last_frame_utc"], failure["last_frame_utc"]);
        }
        EXPECT_TRUE(failure_event);
        expect_events_in_time(folder + "events.jsonl");
        // And the summary's result line gives both.
        EXPECT_NE(run.out.find("; last frame done at "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(failure["detected_utc"].get<std::string>()), std::string::npos) << run.out;
    }
#endif
}

// A run stopped as a whole (Ctrl-Z, a suspended batch job) for twice the
// hang timeout and continued is no hang: the tool in a process group of its
// own, as a shell puts a job.
struct RunningGroup {
    pid_t pid = -1;
    std::string folder;
};

RunningGroup start_in_own_group(const std::vector<std::string>& arguments, const std::string& folder) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (folder + "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (folder + "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> words{ARTIFACT_SCAN_EXECUTABLE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    RunningGroup run{-1, folder};
    const int failed = posix_spawn(&run.pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    EXPECT_EQ(failed, 0);
    return run;
}

// The state letter of a process in /proc ('T' when stopped), or 0.
char process_state(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

std::vector<pid_t> children_of(pid_t pid) {
    std::istringstream list(read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

TEST(PausedRun, IsNoHangWhenStoppedForTwiceTheHangTimeoutAndContinued) {
#ifndef CHANNEL_SHIM
    GTEST_SKIP() << "the channel shim is not built here (sanitizer builds)";
#else
    // Frames of 0.3 s: when the run goes on, its device is in the middle of
    // one, and the supervisor looks at the clocks before it is done.
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", CHANNEL_SHIM);
    const kiv_test::ScopedEnvironment modes("KIV_CHANNEL_SHIM", "slow-frames:0.3");
    // Long enough for the set-up (two read-backs of the clean frame, 0.3 s
    // each) on a machine busy with other tests.
    constexpr double hang_timeout = 2;
    struct Case {
        const char* name;
        bool stop_the_group;      // else SIGTSTP to the tool alone, which stops its devices itself
        bool continue_the_group;  // else SIGCONT to the tool alone, which continues them itself
    };
    const Case cases[] = {
        {"SIGSTOP and SIGCONT to the whole run", true, true},
        {"SIGTSTP and SIGCONT to the tool alone", false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder(std::string("paused_") + (test.stop_the_group ? "group" : "tool"));
        RunningGroup run = start_in_own_group(
            stress_arguments(folder, {"--duration", "2", "--hang-timeout", "2", "--fault-rate", "1", "--quiet"}),
            folder);
        ASSERT_GT(run.pid, 0);
        // Stopped while its device draws: once frames with faults show, as
        // every frame of this run has them.
        EXPECT_TRUE(wait_until(
            [&] { return read_text(folder + "events.jsonl").find("{\"event\":\"injected\"") != std::string::npos; },
            std::chrono::seconds(20)))
            << read_text(folder + "out");
        const std::vector<pid_t> devices = children_of(run.pid);
        ASSERT_EQ(devices.size(), 1u) << "one device process";
        if (test.stop_the_group)
            ::kill(-run.pid, SIGSTOP);
        else
            ::kill(run.pid, SIGTSTP);
        const auto stopped_at = Clock::now();
        EXPECT_TRUE(wait_until([&] { return process_state(run.pid) == 'T' && process_state(devices[0]) == 'T'; },
                               std::chrono::seconds(5)))
            << "the tool and its device stop together";
        // Held stopped for twice the hang timeout, as measured.
        EXPECT_TRUE(wait_until([&] { return Clock::now() - stopped_at >= std::chrono::duration<double>(2 * hang_timeout); },
                               std::chrono::seconds(10)));
        EXPECT_EQ(process_state(devices[0]), 'T') << "still stopped when continued";
        ::kill(test.continue_the_group ? -run.pid : run.pid, SIGCONT);
        int raw = 0;
        ASSERT_EQ(::waitpid(run.pid, &raw, 0), run.pid);
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 0) << read_text(folder + "err");
        const json report = json::parse(read_text(folder + "report.json"));
        EXPECT_EQ(report["verdict"]["exit_status"], 0);
        const json& device = only_device(report);
        EXPECT_EQ(device["run"]["ended"], "completed") << device["run"].dump();
        EXPECT_TRUE(device["run"]["failure"].is_null());
        EXPECT_GT(device["run"]["frames_scanned"].get<std::uint64_t>(), 0u);
        EXPECT_GE(device["run"]["elapsed_seconds"].get<double>(), 2.0);
        EXPECT_EQ(device["verdict"]["exit_status"], 0);
        EXPECT_EQ(device["verdict"]["result"].get<std::string>().find("hung"), std::string::npos);
        // The supervisor saw the spell and said so.
        EXPECT_NE(read_text(folder + "host.log").find("did not run for"), std::string::npos);
        expect_events_in_time(folder + "events.jsonl");
    }
#endif
}

// The reader of the device's channel, in process: it takes the token's
// lines whatever comes before them, passes everything else over, and holds
// no more than a line's bound whatever the channel carries.
TEST(ChannelReader, TakesTheTokensLinesAndNothingElse) {
    const std::string token = artifact_scan::fresh_token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(artifact_scan::fresh_token(), token) << "a token a run's own";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> messages;
        bool broken;
    };
    const std::string lead = token + " ";
    const std::string big(5 << 20, 'x');
    const Case cases[] = {
        {"lines in pieces", {lead + "run", "ning\n" + lead + "frame 0 0 0 0 0 0.1\n" + lead}, {"running", "frame 0 0 0 0 0 0.1"}, false},
        {"lines without the token are none", {"judged\nframe 1 0 0 0 0 1.0\n" + token + "judged\n"}, {}, false},
        {"text before the token on its line", {"driver says hi" + lead + "judged\n"}, {"judged"}, false},
        {"a long line without the token", {big, big, "\n" + lead + "judged\n"}, {"judged"}, false},
        {"a message line past the bound", {lead + "log \"" + big}, {}, true},
        {"a message line past the bound after text", {big + lead + "log \"", big}, {}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        artifact_scan::ChannelReader reader(token);
        std::vector<std::string> taken;
        std::string error;
        bool fine = true;
        for (const std::string& chunk : test.chunks)
            fine = fine && reader.take(chunk, [&](std::string_view line) {
                taken.emplace_back(line);
                return true;
            }, error);
        EXPECT_EQ(taken, test.messages);
        EXPECT_EQ(!fine, test.broken) << error;
        EXPECT_EQ(error.find("longer than 4 MiB") != std::string::npos, test.broken) << error;
    }
}

// The readers of the messages check every type and size, and change
// nothing when a payload is wrong.
TEST(DeviceProtocol, ReadersRefuseWrongTypesAndSizesAndChangeNothing) {
    artifact_scan::DeviceOutcome sent;
    sent.device.api = "software";
    sent.frames_scanned = 7;
    sent.elapsed_seconds = 1.5;
    sent.gpu_errors.first_frames = {3};
    sent.clean_check.kind.api = "software";
    sent.clean_check.kind.width = 32;
    sent.clean_check.kind.height = 16;
    const json good = artifact_scan::outcome_json(sent);
    struct Case {
        const char* name;
        const char* pointer;  // the field made wrong
        json value;
        const char* error;    // part of the reason
    };
    const Case cases[] = {
        {"an empty failure", "/failure", json::array(), "failure is not an array of 8"},
        {"a failure of the old five", "/failure", json::array({1, 0.5, false, false, "x"}), "failure is not an array of 8"},
        {"a negative count", "/frames_scanned", -1, "frames_scanned is not a whole number"},
        {"a count as text", "/frames_scanned", "7", "frames_scanned is not a whole number"},
        {"a fractional count", "/injected/0", 1.5, "injected[0] is not a whole number"},
        {"an ending of no kind", "/end", 99, "end is not a whole number in range"},
        {"a time below 0", "/elapsed_seconds", -1.0, "elapsed_seconds is a time below 0"},
        {"a device name that is a number", "/device/name", 3, "device.name is not a string"},
        {"more first frames than are kept", "/gpu_errors/3", json(std::vector<int>(21, 1)), "has more than 20 items"},
        {"a read-back of no name", "/evidence", json::array({json::array({1, true, "gpu", 0, 0, "", "", ""})}),
         "has more than 0 items"},
        {"evidence the supervisor never got", "/evidence_from", 4, "evidence_from counts entries never sent"},
        {"a path that is no object", "/sync", json::array(), "sync is not an object"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        json payload = good;
        payload[json::json_pointer(test.pointer)] = test.value;
        artifact_scan::DeviceOutcome outcome;
        outcome.frames_scanned = 99;
        std::string error;
        EXPECT_FALSE(artifact_scan::read_outcome(payload, 0, outcome, error));
        EXPECT_NE(error.find(test.error), std::string::npos) << error;
        EXPECT_EQ(outcome.frames_scanned, 99u) << "nothing changed";
    }
    artifact_scan::DeviceOutcome outcome;
    std::string error;
    ASSERT_TRUE(artifact_scan::read_outcome(good, 0, outcome, error)) << error;
    EXPECT_EQ(outcome.frames_scanned, 7u);
    EXPECT_EQ(outcome.gpu_errors.first_frames, std::vector<std::uint64_t>{3});

    // The heartbeat: five counts and a time, one space apart, nothing else.
    const struct {
        const char* payload;
        bool read;
    } heartbeats[] = {{"5 0 0 1 0 0.250000", true}, {"5 0 0 1 0", false},        {"-5 0 0 1 0 0.25", false},
                      {"5 0 0 1 0 0.25 7", false},  {"5  0 0 1 0 0.25", false},  {"5 0 0 1 0 nan", false},
                      {"5 0 0 1 0 -0.25", false},   {"5 0 0 1 0 0.25\r", false}};
    for (const auto& heartbeat : heartbeats) {
        SCOPED_TRACE(heartbeat.payload);
        artifact_scan::Totals totals;
        double seconds = -1;
        EXPECT_EQ(artifact_scan::read_frame_message(heartbeat.payload, totals, seconds), heartbeat.read);
        EXPECT_EQ(totals.frames, heartbeat.read ? 5u : 0u);
        EXPECT_EQ(seconds, heartbeat.read ? 0.25 : -1);
    }
}

}  // namespace
}  // namespace tool_test
