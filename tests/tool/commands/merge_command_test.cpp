// SPDX-License-Identifier: MIT
// artifact-scan merge: a fleet's reports in one table, worst first, and one
// JSON document; bad or foreign files refused with one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <nlohmann/json.hpp>

#include "kiv/opengl_backend.h"
#include "schema_check.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// Fixture whose tests share one scratch folder and the reports that real runs of the tool leave
// there once for the whole suite. The tests take their other reports from clean.json by editing
// its JSON and writing the result under a new name. The three shared reports have to stay as they
// were written, since later tests read them again.
class Merge : public testing::Test {
protected:
    // Makes clean.json, fault.json and missing.json with real stress runs, so the merge is tested
    // on what the tool writes and not on hand-made JSON. Without the OpenGL backend it stops after
    // naming the folder, and SetUp then skips each test, so none reads a report that was not made.
    static void SetUpTestSuite() {
        // Names are appended to this string with no separator between, so it has to end in one for
        // the files to land inside the folder.
        folder_ = new std::string(scratch_folder("merge"));
        if (!kiv::opengl_backend_available()) return;
        const std::vector<std::string> base{"stress", "--size", "32x16", "--frames", "8", "--quiet", "--fault-rate", "0.5"};
        // Puts the shared options before the case's own and the report's name last. A wrong status
        // is an EXPECT, so the remaining reports are still made and the message shows what the
        // tool said.
        const auto run = [&](const std::string& name, std::vector<std::string> extra, int status) {
            extra.insert(extra.begin(), base.begin(), base.end());
            extra.insert(extra.end(), {"--json", *folder_ + name});
            const ToolRun made = run_tool(extra);
            EXPECT_EQ(made.status, status) << made.err;
        };
        // One software device and status 0: the report that the edited ones start from.
        run("clean.json", {"--device", "software"}, 0);
        // The plug-in counts wrongly, so this run ends in a scanner fault, status 3.
        run("fault.json", {"--plugin", MISCOUNTING_PLUGIN}, 3);
        // A device that cannot start, beside one that runs.
        run("missing.json", {"--device", "software,opengl:99"}, 2);
    }
    // Frees the string only; the files in the folder are not touched here.
    static void TearDownTestSuite() { delete folder_; }
    // The device that cannot start is an OpenGL one.
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, which matters because the bodies
        // parse the shared reports at once.
        if (!kiv::opengl_backend_available()) GTEST_SKIP() << "this build has no OpenGL backend";
    }

    // An empty name gives the folder itself, which one of the refusal cases uses as its input.
    static std::string path(const std::string& name) { return *folder_ + name; }
    static std::string write(const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is handed to the tool.
        std::ofstream(path(name)) << text;
        return path(name);
    }

    // The fixture's runs set no host name, so it is read back from the report and not assumed.
    static std::string clean_host() {
        return nlohmann::json::parse(read_text(path("clean.json")))["host"]["name"].get<std::string>();
    }
    // What an earlier merge wrote beside its reports.
    static std::string merged_document() {
        // Runs a real merge of clean.json. The output name is fixed, so a second call writes the
        // same file again. The check is an EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        const ToolRun made = run_tool({"merge", "--json", path("earlier-fleet.json"), path("clean.json")});
        EXPECT_EQ(made.status, 0) << made.err;
        return path("earlier-fleet.json");
    }

    // A pointer made in SetUpTestSuite and deleted in TearDownTestSuite, because googletest makes
    // a new fixture object for each test while the folder has to outlast them all.
    static std::string* folder_;
};

std::string* Merge::folder_ = nullptr;

// Four reports give five devices: one each from clean.json, fault.json and old.json, and two from
// missing.json. The hosts are two, this machine and old-node. The table is therefore a heading,
// five rows and the result, seven lines.
TEST_F(Merge, PutsEveryDeviceOfEveryRunInOneTableWorstFirst) {
    // A report of the previous version names its one device by its renderer.
    json old = json::parse(read_text(path("clean.json")));
    old["schema_version"] = 2;
    // A second host name, so that the count of hosts and the row of the old report can be told
    // from those of clean.json, whose start time it keeps.
    old["host"]["name"] = "old-node";
    for (json& device : old["devices"])
        for (const char* key : {"id", "settings", "outputs", "start_error"}) device.erase(key);
    const std::string old_path = write("old.json", old.dump());

    // The scanner fault is given third and has to come out first, so the order of the rows cannot
    // be the order of the arguments.
    const std::vector<std::string> reports{path("clean.json"), path("missing.json"), path("fault.json"), old_path};
    std::vector<std::string> arguments{"merge"};
    arguments.insert(arguments.end(), reports.begin(), reports.end());
    const ToolRun table = run_tool(arguments);
    EXPECT_EQ(table.status, 3) << "a scanner fault outranks a device not tested\n" << table.err;
    EXPECT_TRUE(table.err.empty()) << table.err;
    const std::vector<std::string> lines = lines_of(table.out);
    // An ASSERT, since the lines are indexed up to 6 below.
    ASSERT_EQ(lines.size(), 7u) << table.out;
    // rfind with position 0 finds a match only at the start, so this and the like comparisons mean
    // "begins with".
    EXPECT_EQ(lines[0].rfind("HOST", 0), 0u);
    for (const char* heading : {"STARTED (UTC)", "DEVICE", "FRAMES", "GPU ERRORS", "VERDICT"})
        EXPECT_NE(lines[0].find(heading), std::string::npos) << heading;
    EXPECT_NE(lines[1].find("scanner fault (3)"), std::string::npos) << table.out;
    EXPECT_NE(lines[2].find("opengl:99"), std::string::npos) << table.out;
    EXPECT_NE(lines[2].find("not tested: "), std::string::npos) << table.out;
    EXPECT_NE(lines[2].find(" - "), std::string::npos) << "no GPU errors counted on a device never tested";
    // With its id erased, the old device is shown by its renderer, software. Two spaces part the
    // columns, and the start is the one copied from clean.json. The software devices of clean.json
    // and missing.json fill the two rows after this one.
    EXPECT_EQ(lines[3].rfind("old-node  " + old["host"]["started_utc"].get<std::string>() + "  software", 0), 0u)
        << lines[3];
    // The kinds add up to the devices: 1 + 1 + 3 = 5. The three are the software devices of
    // clean.json, missing.json and old.json.
    EXPECT_EQ(lines[6],
              "result: 5 devices on 2 hosts: 1 with a scanner fault, 1 not tested, 3 no GPU tested (exit status 3)");

    // The same command with an output added at the end, so that the file name is the last argument
    // and can be replaced by "-" below.
    arguments.insert(arguments.end(), {"--json", path("merged.json")});
    const ToolRun written = run_tool(arguments);
    EXPECT_EQ(written.out, table.out) << "with a file, the table still goes to stdout";
    const json merged = json::parse(read_text(path("merged.json")));
    ASSERT_EQ(merged["devices"].size(), 5u);
    // One run for each report, so 4 against 5 devices: missing.json is one run with two devices.
    EXPECT_EQ(merged["runs"].size(), 4u);
    EXPECT_EQ(merged["verdict"]["exit_status"], 3);
    // The document keeps the table's order without its heading, so devices[1] is the row in
    // lines[2] and devices[2] the one in lines[3].
    EXPECT_EQ(merged["devices"][1]["ended"], "not started");
    EXPECT_EQ(merged["devices"][2]["host"], "old-node");
    arguments.back() = "-";
    // The whole documents are compared, so two merges of the same files have to agree in every
    // field. A field that changed from one call to the next would break this.
    EXPECT_EQ(json::parse(run_tool(arguments).out), merged) << "--json - writes it on stdout instead of the table";
    expect_valid_outputs({path("merged.json")});

    // A run that tested no GPU still merges to 0, so the 3 above comes from the other reports.
    const ToolRun clean_only = run_tool({"merge", path("clean.json")});
    EXPECT_EQ(clean_only.status, 0) << clean_only.out;
}

// Each kind of device counted apart, worst first, and every verdict a
// report holds counted at its worst: reports made from a real one, changed
// as other runs would have them.
TEST_F(Merge, CountsEveryKindApartAndTakesEachReportAtItsWorst) {
    using Edit = std::function<void(json&)>;
    // Makes an edit that ends the first device's run in the given way with status 1. The device's
    // verdict is copied to the report so that both levels agree. Only the pointer is captured, so
    // the argument has to be a string that lives on, such as a literal.
    const auto ended = [](const char* end) {
        return [end](json& report) {
            json& device = report["devices"][0];
            device["run"]["ended"] = end;
            device["verdict"] = {{"exit_status", 1}, {"result", std::string(end) + " at frame 4, 1.0 s"}};
            report["verdict"] = device["verdict"];
        };
    };
    // Clearing the rasteriser flag moves the device from "no_gpu_tested" to "clean", and the new
    // name makes it a second host. The report's own verdict keeps its status of 0.
    const Edit gpu = [](json& report) {
        report["host"]["name"] = "gpu01";
        report["devices"][0]["device"]["cpu_rasteriser"] = false;
        report["devices"][0]["verdict"]["result"] = "no GPU errors, every injected fault reported exactly";
    };
    // Sets the count of bad frames, the device's verdict and the report's verdict together, as a
    // run that found GPU errors would have them.
    const Edit gpu_errors = [](json& report) {
        report["devices"][0]["gpu_errors"]["frames"] = 2;
        report["devices"][0]["verdict"] = {{"exit_status", 1}, {"result", "GPU errors found"}};
        report["verdict"] = report["devices"][0]["verdict"];
    };
    // Changes nothing but the start, for runs of one host at different times.
    const auto started = [](const char* when) { return [when](json& report) { report["host"]["started_utc"] = when; }; };
    // One merge and what it has to give. The number of edits is also the number of rows, since the
    // clean report holds one device.
    struct Case {
        const char* name;
        std::vector<Edit> reports;  // one report each, made from the clean one
        int status;
        const char* result;
        std::vector<std::string> kinds;  // worst first
        // Null means that no such line is expected; otherwise the table is one line longer.
        const char* run_line = nullptr;  // the line naming a run worse than its devices
    };
    // In the second case the four reports share the clean one's host and start, yet count as four
    // devices on one host. All four have status 1, so their order comes from the kind: hung,
    // crashed, lost, then GPU errors. The fourth case leaves every verdict at 0 and changes only
    // how the run ended, which alone has to give "hung" and status 1.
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
    // Runs on across the cases, so that no report overwrites another of the same merge or of an
    // earlier case.
    int made = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"merge"};
        std::vector<std::string> starts;
        for (const Edit& edit : test.reports) {
            // A fresh copy for each edit; changes made for one report must not carry over to the
            // next.
            json report = clean;
            edit(report);
            // Taken after the edit, which may have changed it.
            starts.push_back(report["host"]["started_utc"]);
            arguments.push_back(write("kind-" + std::to_string(made++) + ".json", report.dump()));
        }
        const ToolRun table = run_tool(arguments);
        EXPECT_EQ(table.status, test.status) << table.out << table.err;
        const std::vector<std::string> lines = lines_of(table.out);
        // The heading and the result are the 2; a line naming a run is the third. One report with
        // a run line gives 1 + 3 = 4 lines: heading, row, run line, result.
        ASSERT_EQ(lines.size(), test.reports.size() + (test.run_line != nullptr ? 3 : 2)) << table.out;
        if (test.run_line != nullptr) {
            // The run line stands just before the result, hence the index of size minus 2. It uses
            // the first start because the case that has such a line holds a single report.
            EXPECT_EQ(lines[lines.size() - 2], "run on " + clean["host"]["name"].get<std::string>() + ", started " +
                                                   starts[0] + test.run_line);
        }
        EXPECT_EQ(lines.back(), "result: " + std::string(test.result) + " (exit status " +
                                    std::to_string(test.status) + ")");
        // Each row names the start of its run.
        for (const std::string& start : starts)
            EXPECT_NE(table.out.find("  " + start + "  "), std::string::npos) << start << "\n" << table.out;

        // A second run over the same files, now for the document. Its status, verdict and order of
        // kinds have to agree with what the table said.
        arguments.insert(arguments.end(), {"--json", "-"});
        const ToolRun written = run_tool(arguments);
        EXPECT_EQ(written.status, test.status);
        const json merged = json::parse(written.out);
        EXPECT_EQ(merged["verdict"]["exit_status"], test.status);
        EXPECT_EQ(merged["verdict"]["result"], test.result);
        std::vector<std::string> kinds;
        for (const json& device : merged["devices"]) kinds.push_back(device["kind"]);
        EXPECT_EQ(kinds, test.kinds);
        // The counter is not advanced here, but each case has at least one report and so has moved
        // it on: the first case writes kind-merged-2, the second kind-merged-6.
        const std::string merged_path = write("kind-merged-" + std::to_string(made) + ".json", written.out);
        expect_valid_outputs({merged_path});
    }
}

TEST_F(Merge, RefusesBadOrForeignFilesWithOneLine) {
    // The second member holds everything that follows the --json option, options as well as files.
    // Building the table already writes the files and runs one merge, so all inputs exist before
    // the first case starts.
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
        {"--skipped without HOST=", {"--skipped", "n9", path("clean.json")}, "--skipped 'n9': HOST=REASON expected"},
        {"--skipped naming a host whose report is given",
         {"--skipped", clean_host() + "=drained", path("clean.json")}, "a report among the files is a run of it"},
        {"--skipped naming a host twice", {"--skipped", "n9=down", "--skipped", "n9=drained", path("clean.json")},
         "--skipped: n9 is given twice"},
        {"an empty name among the expected hosts", {"--expect-hosts", "n1,,n2", path("clean.json")},
         "an empty host name in the list"},
        {"a line of the hosts file that is not one name",
         {"--expect-hosts", write("two-words.txt", "n1\nn2 idle\n"), path("clean.json")},
         "two-words.txt: line 2 is not one host name: n2 idle"},
        {"a hosts file that is not there", {"--expect-hosts", path("no-hosts.txt"), path("clean.json")},
         "no-hosts.txt: cannot read the file"},
        {"nothing but a merged document", {merged_document()},
         "a merged fleet document, not a stress report; no report among the files"},
        {"no report and an empty list of hosts", {"--expect-hosts", write("empty.txt", "# none\n")},
         "no report, and no host expected"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // One output name for all the cases: a case that wrote it would fail its own check below
        // and, with the file left there, those of the later cases too.
        std::vector<std::string> arguments{"merge", "--json", path("refused.json")};
        arguments.insert(arguments.end(), test.reports.begin(), test.reports.end());
        const ToolRun run = run_tool(arguments);
        expect_refused(run, test.message);
        EXPECT_TRUE(run.out.empty()) << "nothing written before every file is read";
        EXPECT_FALSE(std::filesystem::exists(path("refused.json")));
    }
    // Here the output is an input, so the test that no file appears cannot be used and the message
    // is checked instead. Were the report overwritten, later tests would read a merged document
    // from clean.json.
    const ToolRun over_input = run_tool({"merge", path("clean.json"), "--json", path("clean.json")});
    EXPECT_EQ(over_input.status, 2);
    EXPECT_NE(over_input.err.find("would overwrite the input"), std::string::npos) << over_input.err;
    EXPECT_EQ(run_tool({"merge"}).status, 2) << "a report is required";
}

// The hosts a fleet should have had tested, and those left out before the
// run: each one without a report is a row and a count of its own, and the
// fleet is not clean while there is one. A merged document among the files
// is named and left out rather than refused.
TEST_F(Merge, NamesTheHostsNotTestedAndLeavesOutMergedDocuments) {
    // An expected entry of the document's list of hosts not tested.
    struct NotTested {
        std::string host;
        std::string cause;
        // JSON and not a string, because it is null for a host that merely has no report and text
        // for one that was skipped.
        json reason;
    };
    // One merge with its table and its document. The trailing members have defaults, so most cases
    // leave them out.
    struct Case {
        const char* name;
        std::vector<std::string> hosts;       // a report each, made from the clean one with this host
        std::vector<std::string> options;     // before the reports; FILE: stands for a file of the text after it
        int status;
        std::string result;
        // Written as "host device", with "-" for the device of a host that was not tested.
        std::vector<std::string> rows;        // each row's host and device, in order
        std::vector<NotTested> not_tested;
        // Null when no hosts were named. Otherwise the names stand as first given: "n3,n1,n2"
        // stays in that order here, while the rows come out as n2, n3, n1.
        json expected_hosts = nullptr;
        bool gpu_errors_on_first = false;
        bool merged_among_them = false;
    };
    // The beginning shared by the results of one software report; the hosts not tested follow it
    // after a semicolon.
    const std::string one_clean = "1 device on 1 host: 1 no GPU tested";
    // The status is not the largest number: with GPU errors on n1 and no report from n2 it is 1,
    // although the missing host alone would give 2, and the row of n1 then comes first. In the
    // hosts file, " n1 " loses its blanks, "n2" its carriage return and the second n1 is dropped,
    // which leaves n1 and n2 with only n2 not tested.
    const Case cases[] = {
        {"every expected host reported", {"n1", "n2"}, {"--expect-hosts", "n1,n2"}, 0,
         "2 devices on 2 hosts: 2 no GPU tested", {"n1 software", "n2 software"}, {}, json{"n1", "n2"}},
        {"expected hosts without a report are not tested", {"n1"}, {"--expect-hosts", "n3,n1,n2"}, 2,
         one_clean + "; 2 hosts not tested (2 without a report)", {"n2 -", "n3 -", "n1 software"},
         {{"n2", "no_report", nullptr}, {"n3", "no_report", nullptr}}, json{"n3", "n1", "n2"}},
        {"a file of hosts: comments and blank lines left out, a host twice taken once", {"n1"},
         {"--expect-hosts", "FILE:# the fleet\n n1 \n\nn2\r\nn1\n"}, 2,
         one_clean + "; 1 host not tested (1 without a report)", {"n2 -", "n1 software"},
         {{"n2", "no_report", nullptr}}, json{"n1", "n2"}},
        {"a skipped host is not tested, with its reason", {"n1"}, {"--skipped", "n9=drained (kept back)"}, 2,
         one_clean + "; 1 host not tested (1 skipped)", {"n9 -", "n1 software"},
         {{"n9", "skipped", "drained (kept back)"}}},
        {"an expected host that was skipped counts once, as skipped", {"n1"},
         {"--expect-hosts", "n1,n2", "--skipped", "n2=down"}, 2, one_clean + "; 1 host not tested (1 skipped)",
         {"n2 -", "n1 software"}, {{"n2", "skipped", "down"}}, json{"n1", "n2"}},
        {"GPU errors outrank a host not tested", {"n1"}, {"--expect-hosts", "n1,n2"}, 1,
         "1 device on 1 host: 1 with GPU errors; 1 host not tested (1 without a report)", {"n1 software", "n2 -"},
         {{"n2", "no_report", nullptr}}, json{"n1", "n2"}, true},
        {"no report at all: every expected host not tested", {}, {"--expect-hosts", "n1,n2"}, 2,
         "0 devices on 0 hosts; 2 hosts not tested (2 without a report)", {"n1 -", "n2 -"},
         {{"n1", "no_report", nullptr}, {"n2", "no_report", nullptr}}, json{"n1", "n2"}},
        {"a merged document among the reports is named and left out", {"n1"}, {}, 0, one_clean, {"n1 software"}, {},
         nullptr, false, true},
    };
    const json clean = json::parse(read_text(path("clean.json")));
    // One counter for the host files, the reports and the merged documents, so that their names
    // stay apart across the cases.
    int made = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"merge"};
        // "FILE:" is five characters long, so the text from position 5 on becomes a file and its
        // path takes the option's place.
        for (const std::string& option : test.options)
            arguments.push_back(option.rfind("FILE:", 0) == 0
                                    ? write("hosts-" + std::to_string(made++) + ".txt", option.substr(5))
                                    : option);
        for (const std::string& host : test.hosts) {
            json report = clean;
            report["host"]["name"] = host;
            // Compared by name, so the names of a case have to differ for only the first report to
            // be changed.
            if (test.gpu_errors_on_first && host == test.hosts.front()) {
                report["devices"][0]["gpu_errors"]["frames"] = 3;
                report["devices"][0]["verdict"] = {{"exit_status", 1}, {"result", "GPU errors found"}};
                report["verdict"] = report["devices"][0]["verdict"];
            }
            arguments.push_back(write("host-" + std::to_string(made++) + ".json", report.dump()));
        }
        std::string merged_path;
        // The path is kept because the note on stderr is compared whole and has to name this file.
        if (test.merged_among_them) arguments.push_back(merged_path = merged_document());

        const ToolRun table = run_tool(arguments);
        EXPECT_EQ(table.status, test.status) << table.out << table.err;
        if (test.merged_among_them)
            EXPECT_EQ(table.err, "artifact-scan: " + merged_path + ": a merged fleet document, left out\n");
        else
            EXPECT_TRUE(table.err.empty()) << table.err;
        const std::vector<std::string> lines = lines_of(table.out);
        ASSERT_EQ(lines.size(), test.rows.size() + 2) << table.out;
        std::vector<std::string> rows;
        // Starts after the heading and stops before the result. Adding 1 to the index avoids
        // subtracting from an unsigned size.
        for (std::size_t index = 1; index + 1 < lines.size(); ++index) {
            std::istringstream words(lines[index]);
            std::string host, started, device;
            // Split at blanks, so a host without a report needs a word in the start column too; an
            // empty one would move the device into its place.
            words >> host >> started >> device;
            rows.push_back(host + " " + device);
        }
        EXPECT_EQ(rows, test.rows) << table.out;
        for (const NotTested& host : test.not_tested) {
            // The reason is read only for a skipped host; taking a string from the null of the
            // others would throw.
            const std::string verdict = host.cause == "skipped"
                                            ? "not tested: skipped: " + host.reason.get<std::string>() + " (2)"
                                            : std::string("not tested: no report (2)");
            // The blank after the name keeps n1 from matching a host such as n10.
            const auto row = std::find_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.rfind(host.host + " ", 0) == 0; });
            ASSERT_NE(row, lines.end()) << host.host;
            // Compares the end of the row. The min keeps the subtraction from wrapping when the
            // row is shorter than the text: a row of 20 characters against the 25 of "not tested:
            // no report (2)" starts at 0.
            EXPECT_EQ(row->substr(row->size() - std::min(row->size(), verdict.size())), verdict) << *row;
        }
        EXPECT_EQ(lines.back(), "result: " + test.result + " (exit status " + std::to_string(test.status) + ")");

        // Placed straight after "merge", before the case's own options and files.
        arguments.insert(arguments.begin() + 1, {"--json", "-"});
        const ToolRun written = run_tool(arguments);
        EXPECT_EQ(written.status, test.status) << written.err;
        const json merged = json::parse(written.out);
        EXPECT_EQ(merged["verdict"]["exit_status"], test.status);
        EXPECT_EQ(merged["verdict"]["result"], test.result);
        // A merged document left out adds no run, so the count is that of the hosts given reports.
        EXPECT_EQ(merged["runs"].size(), test.hosts.size());
        EXPECT_EQ(merged["expected_hosts"], test.expected_hosts);
        ASSERT_EQ(merged["hosts_not_tested"].size(), test.not_tested.size()) << merged["hosts_not_tested"];
        for (std::size_t index = 0; index < test.not_tested.size(); ++index) {
            const json& host = merged["hosts_not_tested"][index];
            EXPECT_EQ(host["host"], test.not_tested[index].host);
            EXPECT_EQ(host["cause"], test.not_tested[index].cause);
            EXPECT_EQ(host["reason"], test.not_tested[index].reason);
            // Each such host keeps its own 2, even in the case where GPU errors make the whole
            // merge 1.
            EXPECT_EQ(host["exit_status"], 2);
        }
        expect_valid_outputs({write("hosts-merged-" + std::to_string(made++) + ".json", written.out)});
    }
}

// Among the devices not tested, the hosts not tested; then those that were.
TEST_F(Merge, PutsHostsNotTestedAmongTheDevicesNotTested) {
    // This machine's name is among the expected hosts and has a report, so only zz-missing is left
    // without one.
    const std::string host = clean_host();
    const ToolRun table = run_tool({"merge", "--expect-hosts", host + ",zz-missing", path("missing.json")});
    EXPECT_EQ(table.status, 2) << table.err;
    const std::vector<std::string> lines = lines_of(table.out);
    // The heading, two devices, one host not tested and the result make five lines. The host's row
    // has to fall between the two devices of the same report, so the rows are ordered by verdict
    // and not kept together by run.
    ASSERT_EQ(lines.size(), 5u) << table.out;
    EXPECT_NE(lines[1].find("opengl:99"), std::string::npos) << table.out;
    EXPECT_EQ(lines[2].rfind("zz-missing ", 0), 0u) << table.out;
    EXPECT_NE(lines[3].find("software"), std::string::npos) << table.out;
    // The device that could not start and the host without a report are counted apart, though both
    // are "not tested" and together give the status 2.
    EXPECT_EQ(lines[4], "result: 2 devices on 1 host: 1 not tested, 1 no GPU tested; 1 host not tested (1 without a "
                        "report) (exit status 2)");
}

// `report` given a merge's document: named for what it is, with one line.
TEST_F(Merge, ReportNamesAMergedDocument) {
    const std::string merged = merged_document();
    // The HTML name is given so that the last check can show that no page was begun.
    const ToolRun run = run_tool({"report", merged, "--html", path("fleet.html")});
    expect_refused(run, merged + ": a merged fleet document (merge --json), not a stress report");
    EXPECT_FALSE(std::filesystem::exists(path("fleet.html")));
}

}  // namespace
}  // namespace tool_test
