// SPDX-License-Identifier: MIT
// The device listing with drivers that misbehave (support/fault_shim.cpp): each GPU API is listed
// in a process of its own, so one that hangs, crashes, prints on stdout or never exits spoils
// neither the other APIs nor the software renderer, in `devices` and in `stress --device all`.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "schema_check.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

constexpr const char* deadline = "2";  // --hang-timeout of every run here, in seconds
constexpr unsigned frames = 4;

// What becomes of one GPU API: its devices listed (and, in stress, run), or
// named among the problems with how its listing ended.
struct Fate {
    const char* listing = nullptr;  // null: listed; else "hung", "failed", "stopped"
    const char* problem = nullptr;  // part of what the problem says
};
constexpr Fate listed{};

enum class Command { devices, stress_all, stress_gpus };

struct ListingCase {
    const char* name;
    const char* fault;  // KIV_FAULT_SHIM
    Command command;
    int status;
    Fate opengl;
    Fate vulkan;
};

void PrintTo(const ListingCase& test, std::ostream* out) { *out << test.name; }

// These helpers serve the cases, which need the fault shim: a build without
// it compiles them unused.
[[maybe_unused]] std::vector<std::string> arguments_of(Command command, const std::string& folder) {
    if (command == Command::devices) return {"devices", "--hang-timeout", deadline, "--json", folder + "devices.json"};
    return {"stress", "--device", command == Command::stress_all ? "all" : "gpus", "--size", "64x32", "--frames",
            std::to_string(frames), "--mode", "sync", "--hang-timeout", deadline, "--quiet", "--json",
            folder + "report.json"};
}

// `devices`: the APIs listed have their devices in the JSON and the text,
// the others are named among the problems, and the software renderer is
// always there.
[[maybe_unused]] void expect_listing(const ListingCase& test, const ToolRun& run, const std::string& folder) {
    expect_valid_outputs({folder + "devices.json"});
    const json listing = json::parse(read_text(folder + "devices.json"));
    ASSERT_FALSE(listing["devices"].empty());
    EXPECT_EQ(listing["devices"][0]["id"], "software");
    std::string broken;  // what the one line on stderr names
    for (const auto& [renderer, fate] : {std::pair{"opengl", test.opengl}, std::pair{"vulkan", test.vulkan}}) {
        SCOPED_TRACE(renderer);
        std::size_t devices = 0;
        for (const json& device : listing["devices"]) devices += device["renderer"] == renderer;
        std::vector<json> problems;
        for (const json& problem : listing["problems"])
            if (problem["renderer"] == renderer) problems.push_back(problem);
        if (fate.listing == nullptr) {
            EXPECT_GT(devices, 0u) << listing.dump(1);
            EXPECT_TRUE(problems.empty()) << listing.dump(1);
            continue;
        }
        EXPECT_EQ(devices, 0u) << listing.dump(1);
        ASSERT_EQ(problems.size(), 1u) << listing.dump(1);
        EXPECT_EQ(problems[0]["listing"], fate.listing);
        const std::string problem = problems[0]["problem"];
        EXPECT_NE(problem.find(fate.problem), std::string::npos) << problem;
        EXPECT_NE(run.out.find(std::string(renderer) + ": " + problem + "\n"), std::string::npos) << run.out;
        broken += (broken.empty() ? "" : "; ") + std::string(renderer) + ": " + problem;
    }
    const std::vector<std::string> text = lines_of(run.out);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text[1].rfind("software ", 0), 0u) << run.out;
    // The tool's own words on stderr, apart from what the drivers printed there.
    std::vector<std::string> said;
    for (const std::string& line : lines_of(run.err))
        if (line.rfind("artifact-scan: ", 0) == 0) said.push_back(line);
    if (broken.empty()) {
        EXPECT_TRUE(said.empty()) << run.err;
    } else {
        ASSERT_EQ(said.size(), 1u) << run.err;
        EXPECT_EQ(said[0], "artifact-scan: " + broken);
    }
}

// `stress`: every API listed runs its devices to the end, with the
// software renderer for "all"; one whose listing hung or failed is a
// device not tested, named after the renderer, that says why.
[[maybe_unused]] void expect_run(const ListingCase& test, const ToolRun& run, const std::string& folder) {
    expect_valid_outputs({folder + "report.json"});
    const json report = json::parse(read_text(folder + "report.json"));
    EXPECT_EQ(report["verdict"]["exit_status"], test.status);
    std::set<std::string> ran;
    for (const json& device : report["devices"]) {
        SCOPED_TRACE(device["id"].get<std::string>());
        const std::string renderer = device["renderer"];
        const Fate& fate = renderer == "opengl" ? test.opengl : renderer == "vulkan" ? test.vulkan : listed;
        if (fate.listing == nullptr) {
            EXPECT_EQ(device["run"]["ended"], "completed") << device["run"].dump();
            EXPECT_EQ(device["run"]["frames_scanned"], frames);
            if (renderer != "software") {
                EXPECT_NE(device["id"], renderer) << "a listed GPU device has its number";
            }
        } else {
            EXPECT_EQ(device["id"], renderer);
            EXPECT_EQ(device["run"]["ended"], "not started");
            EXPECT_EQ(device["verdict"]["exit_status"], 2);
            const std::string error = device["start_error"];
            EXPECT_NE(error.find(fate.problem), std::string::npos) << error;
            EXPECT_NE(run.err.find("device " + renderer + " could not be tested: " + error), std::string::npos)
                << run.err;
        }
        ran.insert(renderer);
    }
    std::set<std::string> expected = {"opengl", "vulkan"};
    if (test.command == Command::stress_all) expected.insert("software");
    EXPECT_EQ(ran, expected) << report["devices"].dump(1);
}

class DeviceListing : public testing::TestWithParam<ListingCase> {};

TEST_P(DeviceListing, OneBadDriverHidesNoOtherDevice) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "the fault shim is not built here (sanitizer builds, no GL or Vulkan)";
#else
    const ListingCase& test = GetParam();
    skip_without_gpu("opengl");
    if (!testing::Test::IsSkipped()) skip_without_gpu("vulkan");
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    const std::string folder = scratch_folder(std::string("device_listing_") + test.name);
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
    const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", test.fault);
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = run_tool(arguments_of(test.command, folder));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.status, test.status) << run.out << run.err;
    // The listing ends by its deadline, whichever API hangs; a run's devices
    // then have their frames and one more hang timeout.
    EXPECT_LT(wall, test.command == Command::devices ? 12 : 25) << "the listing did not keep its deadline";
    if (test.command == Command::devices)
        expect_listing(test, run, folder);
    else
        expect_run(test, run, folder);
#endif
}

constexpr Fate hung{"hung", "hung while listing its devices: no answer within 2 s"};
constexpr Fate crashed{"failed", "could not list its devices: the listing process was killed by SIGSEGV"};

const ListingCase listing_cases[] = {
    {"devices_opengl_hangs", "list-hang:0:opengl", Command::devices, 2, hung, listed},
    {"devices_vulkan_hangs", "list-hang:0:vulkan", Command::devices, 2, listed, hung},
    {"devices_vulkan_crashes", "list-segv:0:vulkan", Command::devices, 2, listed, crashed},
    {"devices_every_api_hangs", "list-hang", Command::devices, 2, hung, hung},
    {"devices_junk_on_stdout_is_ignored", "list-print", Command::devices, 0, listed, listed},
    {"devices_answer_kept_when_the_process_hangs_at_exit", "list-hang-exit", Command::devices, 0, listed, listed},
    {"stress_all_runs_the_rest_when_opengl_hangs", "list-hang:0:opengl", Command::stress_all, 2, hung, listed},
    {"stress_all_runs_the_rest_when_vulkan_crashes", "list-segv:0:vulkan", Command::stress_all, 2, listed, crashed},
    {"stress_gpus_names_every_api_that_hung", "list-hang", Command::stress_gpus, 2, hung, hung},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceListing, testing::ValuesIn(listing_cases),
                         [](const testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The listing processes whose parent's command line holds `marker`.
[[maybe_unused]] std::vector<pid_t> listing_processes(const std::string& marker) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = file_text("/proc/" + name + "/cmdline");
        if (command.find(std::string("\0__listing\0", 11)) == std::string::npos) continue;
        // The parent is the fourth field of stat, after the name in brackets.
        const std::string stat = file_text("/proc/" + name + "/stat");
        const std::size_t after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        const pid_t parent = std::atoi(stat.c_str() + after_name + 4);
        if (file_text("/proc/" + std::to_string(parent) + "/cmdline").find(marker) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    closedir(proc);
    return found;
}

// SIGTERM while every GPU API hangs in its listing: the listing processes
// are killed at once, the command ends long before the deadline (30 s, so
// that a stop not honoured shows as a late end rather than a test that
// hangs), and what answered (the software renderer) is kept.
TEST(DeviceListingStop, KillsTheListingAtOnce) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "the fault shim is not built here";
#else
    skip_without_gpu("opengl");
    if (!testing::Test::IsSkipped()) skip_without_gpu("vulkan");
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
    const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", "list-hang");
    const struct {
        const char* name;
        std::vector<std::string> arguments;  // then the output file
    } cases[] = {
        {"devices", {"devices", "--hang-timeout", "30", "--json"}},
        {"stress_all", {"stress", "--device", "all", "--size", "64x32", "--frames", "4", "--hang-timeout", "30",
                        "--quiet", "--json"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder(std::string("device_listing_stop_") + test.name);
        const std::string output = folder + "out.json";
        std::vector<std::string> arguments = test.arguments;
        arguments.push_back(output);
        RunningTool tool = start_tool(arguments);
        std::vector<pid_t> children;
        ASSERT_TRUE(wait_until([&] { return (children = listing_processes(output)).size() == 2; }))
            << "the two GPU APIs' listing processes did not start";
        const auto started = std::chrono::steady_clock::now();
        tool.send(SIGTERM);
        const ToolRun run = tool.wait();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "not at once";
        for (const pid_t child : children) EXPECT_NE(kill(child, 0), 0) << "listing process " << child << " left";
        expect_valid_outputs({output});
        const json written = json::parse(read_text(output));
        if (std::string(test.name) == "devices") {
            EXPECT_EQ(run.status, 4) << run.out << run.err;
            EXPECT_NE(run.err.find("artifact-scan: opengl: not listed: stopped by SIGTERM; vulkan: not listed: "
                                   "stopped by SIGTERM\n"),
                      std::string::npos)
                << run.err;
            ASSERT_EQ(written["devices"].size(), 1u) << written.dump(1);
            EXPECT_EQ(written["devices"][0]["id"], "software");
            ASSERT_EQ(written["problems"].size(), 2u) << written.dump(1);
            for (const json& problem : written["problems"]) {
                EXPECT_EQ(problem["listing"], "stopped");
                EXPECT_EQ(problem["problem"], "not listed: stopped by SIGTERM");
            }
        } else {
            // Stopped before any device started, the run is cut short and
            // no API is blamed for the stop. What a run on CPU rasterisers
            // alone says is the verdict's own; a stopped run is never a pass.
            ASSERT_EQ(written["devices"].size(), 1u) << written["devices"].dump(1);
            EXPECT_EQ(written["devices"][0]["id"], "software");
            EXPECT_EQ(written["devices"][0]["run"]["ended"], "interrupted");
            EXPECT_EQ(written["devices"][0]["run"]["signal"], "SIGTERM");
            EXPECT_EQ(written["verdict"]["exit_status"], run.status) << run.out << run.err;
            EXPECT_NE(run.status, 0) << run.out << run.err;
        }
    }
#endif
}

}  // namespace
}  // namespace tool_test
