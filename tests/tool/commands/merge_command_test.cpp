// SPDX-License-Identifier: MIT
// artifact-scan merge: a fleet's reports in one table, worst first, and one
// JSON document; bad or foreign files refused with one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "kiv/opengl_backend.h"
#include "schema_check.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

class Merge : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new std::string(scratch_folder("merge"));
        if (!kiv::opengl_backend_available()) return;
        const std::vector<std::string> base{"stress", "--size", "32x16", "--frames", "8", "--quiet", "--fault-rate", "0.5"};
        const auto run = [&](const std::string& name, std::vector<std::string> extra, int status) {
            extra.insert(extra.begin(), base.begin(), base.end());
            extra.insert(extra.end(), {"--json", *folder_ + name});
            const ToolRun made = run_tool(extra);
            EXPECT_EQ(made.status, status) << made.err;
        };
        run("clean.json", {"--device", "software"}, 0);
        run("fault.json", {"--plugin", MISCOUNTING_PLUGIN}, 3);
        // A device that cannot start, beside one that runs.
        run("missing.json", {"--device", "software,opengl:99"}, 2);
    }
    static void TearDownTestSuite() { delete folder_; }
    // The device that cannot start is an OpenGL one.
    void SetUp() override {
        if (!kiv::opengl_backend_available()) GTEST_SKIP() << "this build has no OpenGL backend";
    }

    static std::string path(const std::string& name) { return *folder_ + name; }
    static std::string write(const std::string& name, const std::string& text) {
        std::ofstream(path(name)) << text;
        return path(name);
    }

    static std::string* folder_;
};

std::string* Merge::folder_ = nullptr;

TEST_F(Merge, PutsEveryDeviceOfEveryRunInOneTableWorstFirst) {
    // A report of the previous version names its one device by its renderer.
    json old = json::parse(read_text(path("clean.json")));
    old["schema_version"] = 2;
    old["host"]["name"] = "old-node";
    for (json& device : old["devices"])
        for (const char* key : {"id", "settings", "outputs", "start_error"}) device.erase(key);
    const std::string old_path = write("old.json", old.dump());

    const std::vector<std::string> reports{path("clean.json"), path("missing.json"), path("fault.json"), old_path};
    std::vector<std::string> arguments{"merge"};
    arguments.insert(arguments.end(), reports.begin(), reports.end());
    const ToolRun table = run_tool(arguments);
    EXPECT_EQ(table.status, 3) << "a scanner fault outranks a device not tested\n" << table.err;
    EXPECT_TRUE(table.err.empty()) << table.err;
    const std::vector<std::string> lines = lines_of(table.out);
    ASSERT_EQ(lines.size(), 7u) << table.out;
    EXPECT_EQ(lines[0].rfind("HOST", 0), 0u);
    for (const char* heading : {"STARTED (UTC)", "DEVICE", "FRAMES", "GPU ERRORS", "VERDICT"})
        EXPECT_NE(lines[0].find(heading), std::string::npos) << heading;
    EXPECT_NE(lines[1].find("scanner fault (3)"), std::string::npos) << table.out;
    EXPECT_NE(lines[2].find("opengl:99"), std::string::npos) << table.out;
    EXPECT_NE(lines[2].find("not tested: "), std::string::npos) << table.out;
    EXPECT_NE(lines[2].find(" - "), std::string::npos) << "no GPU errors counted on a device never tested";
    EXPECT_EQ(lines[3].rfind("old-node  " + old["host"]["started_utc"].get<std::string>() + "  software", 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[6],
              "result: 5 devices on 2 hosts: 1 with a scanner fault, 1 not tested, 3 no GPU tested (exit status 3)");

    arguments.insert(arguments.end(), {"--json", path("merged.json")});
    const ToolRun written = run_tool(arguments);
    EXPECT_EQ(written.out, table.out) << "with a file, the table still goes to stdout";
    const json merged = json::parse(read_text(path("merged.json")));
    ASSERT_EQ(merged["devices"].size(), 5u);
    EXPECT_EQ(merged["runs"].size(), 4u);
    EXPECT_EQ(merged["verdict"]["exit_status"], 3);
    EXPECT_EQ(merged["devices"][1]["ended"], "not started");
    EXPECT_EQ(merged["devices"][2]["host"], "old-node");
    arguments.back() = "-";
    EXPECT_EQ(json::parse(run_tool(arguments).out), merged) << "--json - writes it on stdout instead of the table";
    expect_valid_outputs({path("merged.json")});

    const ToolRun clean_only = run_tool({"merge", path("clean.json")});
    EXPECT_EQ(clean_only.status, 0) << clean_only.out;
}

// Each kind of device counted apart, worst first, and every verdict a
// report holds counted at its worst: reports made from a real one, changed
// as other runs would have them.
TEST_F(Merge, CountsEveryKindApartAndTakesEachReportAtItsWorst) {
    using Edit = std::function<void(json&)>;
    const auto ended = [](const char* end) {
        return [end](json& report) {
            json& device = report["devices"][0];
            device["run"]["ended"] = end;
            device["verdict"] = {{"exit_status", 1}, {"result", std::string(end) + " at frame 4, 1.0 s"}};
            report["verdict"] = device["verdict"];
        };
    };
    const Edit gpu = [](json& report) {
        report["host"]["name"] = "gpu01";
        report["devices"][0]["device"]["cpu_rasteriser"] = false;
        report["devices"][0]["verdict"]["result"] = "no GPU errors, every injected fault reported exactly";
    };
    const Edit gpu_errors = [](json& report) {
        report["devices"][0]["gpu_errors"]["frames"] = 2;
        report["devices"][0]["verdict"] = {{"exit_status", 1}, {"result", "GPU errors found"}};
        report["verdict"] = report["devices"][0]["verdict"];
    };
    const auto started = [](const char* when) { return [when](json& report) { report["host"]["started_utc"] = when; }; };
    struct Case {
        const char* name;
        std::vector<Edit> reports;  // one report each, made from the clean one
        int status;
        const char* result;
        std::vector<std::string> kinds;  // worst first
        const char* run_line = nullptr;  // the line naming a run worse than its devices
    };
    const Case cases[] = {
        {"a CPU rasteriser is counted apart from a clean GPU", {[](json&) {}, gpu}, 0,
         "2 devices on 2 hosts: 1 no GPU tested, 1 clean", {"no_gpu_tested", "clean"}},
        {"hung, crashed and lost are kinds of their own", {ended("hung"), ended("crashed"), ended("lost"), gpu_errors}, 1,
         "4 devices on 1 host: 1 hung, 1 crashed, 1 lost, 1 with GPU errors", {"hung", "crashed", "lost", "gpu_errors"}},
        {"a device verdict of 1 under a run verdict of 0 gives 1",
         {[](json& report) { report["devices"][0]["verdict"]["exit_status"] = 1; }}, 1,
         "1 device on 1 host: 1 with GPU errors", {"gpu_errors"}},
        {"a hung device under clean verdicts counts as hung",
         {[](json& report) { report["devices"][0]["run"]["ended"] = "hung"; }}, 1, "1 device on 1 host: 1 hung",
         {"hung"}},
        {"the start tells runs of one host apart",
         {started("2027-01-01T00:00:01Z"), started("2027-01-01T06:00:01Z"), started("2027-01-01T12:00:01Z")}, 0,
         "3 devices on 1 host: 3 no GPU tested", {"no_gpu_tested", "no_gpu_tested", "no_gpu_tested"}},
        {"a run verdict worse than its devices' is named",
         {[](json& report) {
             report["verdict"] = {{"exit_status", 2}, {"result", "no GPU found; no GPU tested on software"}};
         }},
         2, "1 device on 1 host: 1 no GPU tested", {"no_gpu_tested"}, ": no GPU found; no GPU tested on software (2)"},
    };
    const json clean = json::parse(read_text(path("clean.json")));
    int made = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"merge"};
        std::vector<std::string> starts;
        for (const Edit& edit : test.reports) {
            json report = clean;
            edit(report);
            starts.push_back(report["host"]["started_utc"]);
            arguments.push_back(write("kind-" + std::to_string(made++) + ".json", report.dump()));
        }
        const ToolRun table = run_tool(arguments);
        EXPECT_EQ(table.status, test.status) << table.out << table.err;
        const std::vector<std::string> lines = lines_of(table.out);
        ASSERT_EQ(lines.size(), test.reports.size() + (test.run_line != nullptr ? 3 : 2)) << table.out;
        if (test.run_line != nullptr) {
            EXPECT_EQ(lines[lines.size() - 2], "run on " + clean["host"]["name"].get<std::string>() + ", started " +
                                                   starts[0] + test.run_line);
        }
        EXPECT_EQ(lines.back(), "result: " + std::string(test.result) + " (exit status " +
                                    std::to_string(test.status) + ")");
        // Each row names the start of its run.
        for (const std::string& start : starts)
            EXPECT_NE(table.out.find("  " + start + "  "), std::string::npos) << start << "\n" << table.out;

        arguments.insert(arguments.end(), {"--json", "-"});
        const ToolRun written = run_tool(arguments);
        EXPECT_EQ(written.status, test.status);
        const json merged = json::parse(written.out);
        EXPECT_EQ(merged["verdict"]["exit_status"], test.status);
        EXPECT_EQ(merged["verdict"]["result"], test.result);
        std::vector<std::string> kinds;
        for (const json& device : merged["devices"]) kinds.push_back(device["kind"]);
        EXPECT_EQ(kinds, test.kinds);
        const std::string merged_path = write("kind-merged-" + std::to_string(made) + ".json", written.out);
        expect_valid_outputs({merged_path});
    }
}

TEST_F(Merge, RefusesBadOrForeignFilesWithOneLine) {
    const struct {
        const char* name;
        std::vector<std::string> reports;
        const char* message;
    } cases[] = {
        {"missing file", {path("clean.json"), path("none.json")}, "none.json: no such file"},
        {"a folder", {path("")}, "not a regular file"},
        {"not JSON", {write("text.json", "frames: 12")}, "text.json: not JSON"},
        {"another document", {write("other.json", R"({"name": "x"})")}, "other.json: not an artifact-scan stress report"},
        {"another version", {write("v9.json", R"({"schema_version": 9, "devices": []})")}, "schema version 9"},
        {"a report with parts missing",
         {write("cut.json", R"({"schema_version": 3, "tool": {"name": "artifact-scan"}, "host": {}, "settings": {},
                                "devices": [{}]})")},
         "cut.json: not an artifact-scan stress report"},
        {"the same run twice", {path("clean.json"), write("copy.json", read_text(path("clean.json")))},
         "copy.json: the same run as"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"merge", "--json", path("refused.json")};
        arguments.insert(arguments.end(), test.reports.begin(), test.reports.end());
        const ToolRun run = run_tool(arguments);
        expect_refused(run, test.message);
        EXPECT_TRUE(run.out.empty()) << "nothing written before every file is read";
        EXPECT_FALSE(std::filesystem::exists(path("refused.json")));
    }
    const ToolRun over_input = run_tool({"merge", path("clean.json"), "--json", path("clean.json")});
    EXPECT_EQ(over_input.status, 2);
    EXPECT_NE(over_input.err.find("would overwrite the input"), std::string::npos) << over_input.err;
    EXPECT_EQ(run_tool({"merge"}).status, 2) << "a report is required";
}

}  // namespace
}  // namespace tool_test
