// SPDX-License-Identifier: MIT
// The fleet's page of `artifact-scan merge --html`: its verdict, its hosts
// and devices worst first, escaping, the links to the run pages beside the
// reports, and 200 hosts opened in a real browser, offline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Two real runs on the software renderer, rewritten as other hosts' reports.
class FleetPage : public testing::Test {
protected:
    // Makes the two real runs once for the suite, saved as first.json and second.json; run() finds
    // them later by those bare names.
    static void SetUpTestSuite() {
        // Names are joined to this string without a separator, here and in path(), so the code
        // relies on the folder ending in a slash.
        folder_ = new std::string(scratch_folder("fleet_page"));
        for (const char* name : {"first", "second"}) {
            const ToolRun made = run_tool({"stress", "--device", "software", "--size", "32x16", "--frames", "4",
                                           "--quiet", "--host", name, "--json", *folder_ + name + ".json"});
            EXPECT_EQ(made.status, 0) << made.err;
        }
    }
    // Frees only the string; nothing here deletes the files made in the folder.
    static void TearDownTestSuite() { delete folder_; }

    static std::string path(const std::string& name) { return *folder_ + name; }
    // Parses the file afresh on each call, so a caller may change the result without touching the
    // run that later reports are made from.
    static json run(const char* name) { return json::parse(read_text(path(std::string(name) + ".json"))); }
    // A report of `host`, made from a real run and changed by `edit`.
    static std::string report(const std::string& file, const std::string& host, const std::function<void(json&)>& edit,
                              const char* from = "first") {
        json made = run(from);
        made["host"]["name"] = host;
        // The edit comes after the host is named, so it sees the final name and could replace it.
        // A null edit leaves the run as the software renderer made it, which is how the c1 host
        // below comes to be on a CPU rasteriser.
        if (edit) edit(made);
        // The file may name folders of its own, as in links/reports/p1.json, and a stream would
        // not create them.
        fs::create_directories(fs::path(path(file)).parent_path());
        // The temporary stream is closed at the end of this statement, so the whole report is on
        // disk before its path is handed to the tool.
        std::ofstream(path(file)) << made.dump();
        return path(file);
    }

    static std::string* folder_;
};

std::string* FleetPage::folder_ = nullptr;

// The software renderer as a GPU would report it, so a fleet can pass.
void on_a_gpu(json& report) { report["devices"][0]["device"]["cpu_rasteriser"] = false; }
// Starts from on_a_gpu so that the errors, not a CPU rasteriser, decide the verdict of the host.
void with_gpu_errors(json& report) {
    on_a_gpu(report);
    report["devices"][0]["gpu_errors"]["frames"] = 2;
    report["devices"][0]["verdict"] = {{"exit_status", 1}, {"result", "GPU errors found"}};
    // Copied once the device's verdict is set, so that the report and its one changed device
    // agree.
    report["verdict"] = report["devices"][0]["verdict"];
}

// What the page says: the banner's class and headline, and each row of the
// fleet's table as "host kind", in order.
struct PageText {
    std::string banner_class;
    std::string headline;
    std::vector<std::string> rows;
};

// Matches the markup literally, attribute order included. If the page is written differently, the
// fields stay empty and the caller's comparisons fail, so a change to the markup has to be made
// here too.
PageText read_page(const std::string& html) {
    PageText page;
    std::smatch found;
    if (std::regex_search(html, found, std::regex("<header class=\"banner ([a-z-]+)\" id=\"verdict\"><h1>([^<]*)</h1>"))) {
        page.banner_class = found[1];
        page.headline = found[2];
    }
    // The host's name may stand inside a link to its run page; the optional group steps over that
    // opening tag, so both forms give the bare name. The first capture is the kind and the second
    // the host, hence the swap when a row is stored.
    const std::regex row(
        "<tr class=\"(?:device|host-not-tested)\" data-kind=\"([a-z_]+)\"><td data-label=\"Host\">(?:<a [^>]*>)?([^<]*)");
    // The iterator keeps a pointer to the expression, so it has to be a named object that outlives
    // the loop.
    for (auto at = std::sregex_iterator(html.begin(), html.end(), row); at != std::sregex_iterator(); ++at)
        page.rows.push_back((*at)[2].str() + " " + (*at)[1].str());
    return page;
}

TEST_F(FleetPage, TheBannerSaysWhatTheFleetCameToWithItsWorstFirst) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::function<void(json&)>>> hosts;  // a report each
        std::vector<std::string> options;
        // Kept apart from the banner, since the two can differ: the last case exits with 0 while
        // its banner says it is no pass.
        int status;
        const char* banner_class;
        const char* headline;
        std::vector<std::string> rows;  // worst first
    };
    const Case cases[] = {
        {"every host a GPU that ran clean passes", {{"g1", on_a_gpu}, {"g2", on_a_gpu}}, {"--expect-hosts", "g1,g2"}, 0,
         "verdict-clean", "Fleet passed: every device is a GPU that ran clean", {"g1 clean", "g2 clean"}},
        {"GPU errors on one host fail the fleet, that host first", {{"g1", on_a_gpu}, {"g2", with_gpu_errors}}, {}, 1,
         "verdict-gpu-errors", "GPU errors in the fleet", {"g2 gpu_errors", "g1 clean"}},
        {"a host expected without a report is no pass", {{"g1", on_a_gpu}}, {"--expect-hosts", "g1,g2"}, 2,
         "verdict-not-tested", "No pass: not every host and device was tested", {"g2 not_tested", "g1 clean"}},
        {"a skipped host is no pass either", {{"g1", on_a_gpu}}, {"--skipped", "g3=drained"}, 2, "verdict-not-tested",
         "No pass: not every host and device was tested", {"g3 not_tested", "g1 clean"}},
        {"a host that ran on a CPU rasteriser is no pass, though its status is 0", {{"g1", on_a_gpu}, {"c1", nullptr}},
         {}, 0, "verdict-no-gpu", "No pass: not every device tested is a GPU", {"c1 no_gpu_tested", "g1 clean"}},
    };
    // Counts across all cases, so no report overwrites another: the first case writes banner-0 and
    // banner-1, the second banner-2 and banner-3.
    int made = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{"merge", "--html", "-"};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        for (const auto& [host, edit] : test.hosts)
            arguments.push_back(report("banner-" + std::to_string(made++) + ".json", host, edit));
        const ToolRun page = run_tool(arguments);
        EXPECT_EQ(page.status, test.status) << page.err;
        // A fleet that fails is a result, not an error of the command, so stderr stays empty even
        // where the status is 1 or 2.
        EXPECT_TRUE(page.err.empty()) << page.err;
        // Searching backwards from position 0 can only match at the very start, so nothing may
        // come before the doctype.
        EXPECT_EQ(page.out.rfind("<!doctype html>", 0), 0u) << "the page goes to stdout instead of the table";
        const PageText text = read_page(page.out);
        EXPECT_EQ(text.banner_class, test.banner_class);
        EXPECT_EQ(text.headline, test.headline);
        EXPECT_EQ(text.rows, test.rows);

        // The page says what the merged document says.
        arguments[1] = "--json";
        // Only the option at index 1 was swapped; the dash after it stays, so the JSON goes to
        // stdout for exactly the same reports and options.
        const ToolRun merged = run_tool(arguments);
        const json document = json::parse(merged.out);
        EXPECT_EQ(document["verdict"]["exit_status"], test.status);
        // The result is looked for unescaped, which works as long as its text holds no character
        // that the page escapes.
        EXPECT_NE(page.out.find("<li>" + document["verdict"]["result"].get<std::string>() + "</li>"), std::string::npos)
            << document["verdict"]["result"];
    }
}

TEST_F(FleetPage, EscapesWhatTheReportsSay) {
    // Holds all five characters that matter in HTML text and attributes: both angle brackets, both
    // quotes and the ampersand.
    const std::string hostile = "<img src=x onerror=alert(1)>\"'&";
    const std::string reason = "<script>alert(2)</script>";
    const std::string merged = path("hostile-fleet.html");
    const ToolRun made =
        run_tool({"merge", "--html", merged, "--skipped", "s1=" + reason,
                  report("hostile.json", hostile, [&](json& report) { report["devices"][0]["id"] = hostile; })});
    EXPECT_EQ(made.status, 2) << "a host skipped";
    EXPECT_TRUE(made.err.empty()) << made.err;
    const std::string html = read_text(merged);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    // Searches the whole page, so this also requires that the page has no script of its own.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // Each character is escaped exactly once; text escaped twice would begin with &amp;lt; and not
    // be counted.
    const std::string escaped = "&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;";
    // The host in the table and among the fingerprints, the device id in both.
    std::size_t count = 0;
    for (auto at = html.find(escaped); at != std::string::npos; at = html.find(escaped, at + 1)) ++count;
    EXPECT_EQ(count, 4u) << html;
    EXPECT_NE(html.find("&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
}

// Only a regular file of the report's name, beside it in its own folder,
// is linked, relative to where the fleet's page is written.
TEST_F(FleetPage, LinksTheRunPageBesideEachReportOnly) {
    const std::string folder = path("links/");
    fs::create_directories(folder + "reports");
    fs::create_directories(folder + "elsewhere");
    const std::string with_page = report("links/reports/p1.json", "p1", on_a_gpu);
    std::ofstream(folder + "reports/p1.html") << "<!doctype html>";
    const std::string without = report("links/reports/p2.json", "p2", on_a_gpu);
    // A page of another name does not count.
    std::ofstream(folder + "reports/p2.json.html") << "<!doctype html>";
    // The link made for p3 has the right name and leads to a real page, so it can only be turned
    // down for being a link.
    const std::string linked_out = report("links/reports/p3.json", "p3", on_a_gpu);
    std::ofstream(folder + "elsewhere/p3.html") << "<!doctype html>";
    std::error_code code;
    // Creating a link throws if the name is taken, so whatever stands there is removed first; the
    // error code keeps this call from throwing.
    fs::remove(folder + "reports/p3.html", code);
    // The target is resolved from the folder that holds the link, so it leads to
    // links/elsewhere/p3.html.
    fs::create_symlink("../elsewhere/p3.html", folder + "reports/p3.html");
    const std::string a_folder = report("links/reports/p4.json", "p4", on_a_gpu);
    fs::create_directories(folder + "reports/p4.html");

    const ToolRun made =
        run_tool({"merge", "--html", folder + "fleet.html", with_page, without, linked_out, a_folder});
    EXPECT_EQ(made.status, 0) << made.err;
    const std::string html = read_text(folder + "fleet.html");
    const std::regex link("<a class=\"run-page\" href=\"([^\"]*)\">([^<]*)</a>");
    std::vector<std::string> links;
    for (auto at = std::sregex_iterator(html.begin(), html.end(), link); at != std::sregex_iterator(); ++at)
        links.push_back((*at)[2].str() + " " + (*at)[1].str());
    // Comparing the whole list also shows that p2, p3 and p4 got no link.
    EXPECT_EQ(links, std::vector<std::string>{"p1 reports/p1.html"});

    // From a page in another folder, the link leads there still.
    fs::create_directories(folder + "out");
    ASSERT_EQ(run_tool({"merge", "--html", folder + "out/fleet.html", with_page}).status, 0);
    EXPECT_NE(read_text(folder + "out/fleet.html").find("href=\"../reports/p1.html\""), std::string::npos);
}

TEST_F(FleetPage, RefusesAPageItCannotWriteWithOneLine) {
    const std::string clean = report("refused.json", "r1", on_a_gpu);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each case breaks one rule on where the page may go. The third names refused.html, which does
    // not exist: the name alone, being that of refused.json with another ending, is enough to be
    // turned down.
    const Case cases[] = {
        {"the page and the JSON both on stdout", {"merge", "--html", "-", "--json", "-", clean},
         "--json and --html both write to stdout"},
        {"the page over a report", {"merge", "--html", clean, clean}, "--html " + clean + " would overwrite the input"},
        {"the page over a run's page beside its report", {"merge", "--html", path("refused.html"), clean},
         "--html " + path("refused.html") + " is the page of the run beside " + clean},
        {"a page in a folder that does not exist", {"merge", "--html", path("no-such-folder/fleet.html"), clean},
         path("no-such-folder/fleet.html")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun refused = run_tool(test.arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_EQ(lines_of(refused.err).size(), 1u) << refused.err;
        EXPECT_NE(refused.err.find(test.message), std::string::npos) << refused.err;
    }
    // The refusal has to come before the output is opened, or an empty page would be left here.
    EXPECT_FALSE(fs::exists(path("refused.html")));
}

// `text` as one word for the shell.
std::string quoted(const std::string& text) {
    std::string word = "'";
    // Nothing is special to the shell between single quotes but the quote itself, so each one
    // closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The page as headless Chromium shows it at `size`, offline (see
// browser_probe.py); false with why when no browser could be run.
bool open_in_browser(const std::string& page, const std::string& size, const std::vector<std::string>& expressions,
                     json& result, std::string& why) {
    // The size is part of the name, so the results for two windows on one page do not overwrite
    // each other.
    const std::string output = page + "." + size + ".probe.json";
    std::string command = quoted(PYTHON3_EXECUTABLE) + " " + quoted(BROWSER_PROBE) + " --size " + size + " " +
                          quoted(page) + " " + quoted(page + "." + size + ".png");
    for (const std::string& expression : expressions) command += " " + quoted(expression);
    command += " >" + quoted(output) + " 2>" + quoted(output + ".err");
    // Any status but 0 counts as no browser, and result is then left as it was; the reason is
    // whatever the probe wrote to stderr.
    if (std::system(command.c_str()) != 0) {
        why = read_text(output + ".err");
        return false;
    }
    result = json::parse(read_text(output));
    return true;
}

TEST_F(FleetPage, TwoHundredHostsOpenOfflineAndFitTheWindow) {
    // Two real runs, copied as 200 hosts: long names, one without a break,
    // a few with GPU errors and one host expected without a report.
    std::vector<std::string> arguments{"merge", "--html", path("big/fleet.html")};
    std::string expected;
    for (int index = 0; index < 200; ++index) {
        // Host 7 is the name without a break, 150 letters long, which a table cell cannot wrap at
        // a hyphen or a dot.
        const std::string host = index == 7 ? std::string(150, 'x')
                                            : "node-" + std::to_string(index) + ".rack-" + std::to_string(index % 12) +
                                                  ".burn-in.example-cluster.internal";
        // Every name leaves a comma behind it, so the host that never reports can be appended
        // directly to finish the list.
        expected += host + ",";
        // Indices 3, 53, 103 and 153 get GPU errors; odd ones are made from the second run and
        // even ones from the first.
        arguments.push_back(report("big/reports/n" + std::to_string(index) + ".json", host,
                                   index % 50 == 3 ? with_gpu_errors : on_a_gpu, index % 2 ? "second" : "first"));
        // Every third index from 0 to 198 gets a page, which makes the 67 links counted below.
        if (index % 3 == 0) std::ofstream(path("big/reports/n" + std::to_string(index) + ".html")) << "<!doctype html>";
    }
    arguments.insert(arguments.end(), {"--expect-hosts", expected + "never-reported"});
    const ToolRun made = run_tool(arguments);
    // A host without a report would give 2 on its own, as in the banner cases; the GPU errors
    // outweigh it.
    ASSERT_EQ(made.status, 1) << made.err;

    // The name before each equals sign is the key under which the value is read back below. The
    // half pixel allowed in wider keeps fractional layout positions from counting as overflow.
    const std::vector<std::string> expressions{
        "rows=document.querySelectorAll('table.fleet tbody tr').length",
        "links=document.querySelectorAll('a.run-page').length",
        "wider=[...document.querySelectorAll('body *')].filter(e => e.getBoundingClientRect().right > "
        "document.documentElement.clientWidth + 0.5).map(e => e.tagName + '.' + e.className)",
        "scroll=document.documentElement.scrollWidth - document.documentElement.clientWidth",
        "verdict=document.getElementById('verdict').className"};
    for (const char* size : {"1280x900", "420x900"}) {
        SCOPED_TRACE(size);
        json result;
        std::string why;
        if (!open_in_browser(path("big/fleet.html"), size, expressions, result, why)) {
            // Without a browser the test is skipped, unless this variable begins with 1, which
            // makes it a failure. Both leave the test at once, so the second size is not tried.
            if (const char* required = std::getenv("KIV_REQUIRE_CHROMIUM"); required && *required == '1') FAIL() << why;
            GTEST_SKIP() << why;
        }
        EXPECT_EQ(result["console_errors"], json::array()) << result;
        // The braces make an array of one, so the page's own address has to be the only request.
        EXPECT_EQ(result["requests"], json{"file://" + path("big/fleet.html")}) << "nothing fetched";
        const json& values = result["values"];
        EXPECT_EQ(values["rows"], 201) << "200 devices and the host without a report";
        EXPECT_EQ(values["links"], 67) << "a link for each run page beside its report";
        // Lists the tag and class of each element past the right edge, so a failure names what did
        // not fit.
        EXPECT_EQ(values["wider"], json::array());
        EXPECT_EQ(values["scroll"], 0);
        EXPECT_EQ(values["verdict"], "banner verdict-gpu-errors");
    }
}

}  // namespace
}  // namespace tool_test
