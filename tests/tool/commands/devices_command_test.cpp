// SPDX-License-Identifier: MIT
// artifact-scan devices: every device the build can draw on, with the id
// stress --device takes, as text for people and JSON for machines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "kiv/opengl_backend.h"
#include "kiv/vulkan_backend.h"
#include "schema_check.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// Runs the listing as text, as JSON to a file and as JSON to standard output, then checks the
// forms against each other. The JSON gives the expected number and order of the text lines.
TEST(Devices, ListEveryDeviceWithTheIdToPassOnAsTextAndAsJson) {
    const std::string folder = scratch_folder("devices");
    const ToolRun text = run_tool({"devices"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(text.err.empty()) << text.err;
    const ToolRun json_run = run_tool({"devices", "--json", folder + "devices.json"});
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    EXPECT_EQ(json_run.out, text.out) << "with a file, the text still goes to stdout";
    // The option form without a subcommand must print the very same text.
    EXPECT_EQ(run_tool({"--list-devices"}).out, text.out);
    const json listing = json::parse(read_text(folder + "devices.json"));
    EXPECT_EQ(json::parse(run_tool({"devices", "--json"}).out), listing);

    const std::vector<std::string> lines = lines_of(text.out);
    // One heading, then a line per device and per problem. Fatal, because the lines are indexed
    // below on the strength of this count.
    ASSERT_EQ(lines.size(), listing["devices"].size() + listing["problems"].size() + 1) << text.out;
    // rfind with position 0 looks only at the start, so a result of 0 means the line begins with
    // the text.
    EXPECT_EQ(lines[0].rfind("ID", 0), 0u) << lines[0];
    const json& software = listing["devices"][0];
    EXPECT_EQ(software["id"], "software");
    EXPECT_EQ(software["cpu_rasteriser"], true);
    EXPECT_EQ(lines[1].rfind("software  software  CPU   kiv_x32 software rasteriser", 0), 0u) << lines[1];
    std::set<std::string> listed;
    for (std::size_t index = 0; index < listing["devices"].size(); ++index) {
        const json& device = listing["devices"][index];
        SCOPED_TRACE(device.dump());
        const std::string renderer = device["renderer"];
        // Device i stands on line i + 1, after the heading. The added space makes the whole id
        // match, so an id ending in 1 does not pass for one ending in 10.
        EXPECT_EQ(lines[index + 1].rfind(device["id"].get<std::string>() + " ", 0), 0u) << lines[index + 1];
        listed.insert(renderer);
        // The software entry was checked above, and its id has no "renderer:" prefix.
        if (renderer == "software") continue;
        EXPECT_EQ(device["api"], renderer == "opengl" ? "OpenGL" : "Vulkan");
        EXPECT_EQ(device["id"].get<std::string>().rfind(renderer + ":", 0), 0u);
        EXPECT_NE(lines[index + 1].find(device["device"].get<std::string>()), std::string::npos) << lines[index + 1];
    }
    const std::pair<const char*, bool> gpus[] = {{"opengl", kiv::opengl_backend_available()},
                                                 {"vulkan", kiv::vulkan_backend_available()}};
    for (const auto& [gpu, built] : gpus) {
        // A missing GPU fails the test only where its backend is built in and this machine is said
        // to require it.
        if (built && gpu_required(gpu)) {
            EXPECT_TRUE(listed.contains(gpu)) << gpu << " is required here\n" << text.out;
        }
    }
    expect_valid_outputs({folder + "devices.json"});
}

}  // namespace
}  // namespace tool_test
