// SPDX-License-Identifier: MIT
// The HTML page of a run, looked at the way its reader looks at it: opened
// from a file in a real browser (Debian's headless Chromium), offline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "fake_sysfs.h"
#include "misbehaving_backend.h"
#include "png/png_reader.h"
#include "report/report_html.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// What the browser showed of a page: see browser_probe.py.
struct BrowserView {
    // False when the probe command ended with a non-zero status; `result` is then left null and
    // `skipped` holds what the probe wrote to stderr.
    bool opened = false;
    std::string skipped;  // why, when no browser could be run
    // The probe's JSON. The tests read its console_errors, requests, screenshot and values, the
    // last keyed by the name before the "=" of each expression.
    json result;
};

// `text` as one word for the shell.
std::string quoted(const std::string& text) {
    // Inside single quotes the shell leaves everything alone but the quote itself, so each one
    // closes the word, adds an escaped quote and opens the word again: it's becomes 'it'\''s'. The
    // expressions need this, being full of quotes, brackets and dollar-free but shell-active
    // characters such as > and &.
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

BrowserView open_in_browser(const std::string& page, const std::string& screenshot,
                            const std::vector<std::string>& expressions) {
    // Both outputs go beside the page, so pages in separate scratch folders do not overwrite each
    // other's results.
    const std::string output = page + ".probe.json";
    std::string command = quoted(PYTHON3_EXECUTABLE) + " " + quoted(BROWSER_PROBE) + " " + quoted(page) + " " +
                          quoted(screenshot);
    for (const std::string& expression : expressions) command += " " + quoted(expression);
    // The two streams are kept apart: stdout must be pure JSON for the parser, and stderr becomes
    // the reason given for a skip or a failure.
    command += " >" + quoted(output) + " 2>" + quoted(output + ".err");
    BrowserView view;
    // Any non-zero status counts as no view. The caller's macro then decides between a skip and a
    // failure.
    if (std::system(command.c_str()) != 0) {
        view.skipped = read_text(output + ".err");
        return view;
    }
    view.opened = true;
    view.result = json::parse(read_text(output));
    return view;
}

// The browser must be there where the set-up scripts installed it.
#define OPEN_IN_BROWSER(view, page, screenshot, ...)                                              \
    const BrowserView view = open_in_browser(page, screenshot, __VA_ARGS__);                      \
    if (!view.opened) {                                                                           \
        if (const char* required = std::getenv("KIV_REQUIRE_CHROMIUM"); required && *required == '1') \
            FAIL() << view.skipped;                                                               \
        GTEST_SKIP() << view.skipped;                                                             \
    }

struct PageRun {
    // No run ends with -1, so a PageRun that was not filled in cannot pass for a finished one.
    int status = -1;
    std::string folder;
    std::string page;
    std::string report;
};

// A run on a GPU with sensors (a software renderer posing as card1 of a fake
// sysfs) that draws two frames wrong, with injected faults besides.
PageRun run_with_page(const std::string& name) {
    // Calls the command's function in this process instead of starting the tool, because the
    // misbehaving devices and the stop request are objects that a command line could not carry.
    PageRun run;
    run.folder = scratch_folder(name);
    artifact_scan::StressSettings settings;
    settings.plugin_path = artifact_scan::default_plugin_path();
    settings.width = 64;
    settings.height = 40;
    settings.frames = 60;
    settings.interval_seconds = 0.1;
    settings.fault_rate = 0.3;
    settings.fault_pixels = 3;
    // A fixed seed, so that the injected faults are drawn alike each time and the page's contents
    // can be checked by number.
    settings.seed = 5;
    settings.quiet = true;
    settings.json_path = run.folder + "report.json";
    settings.heatmap_path = run.folder + "heat.png";
    settings.save_frames_folder = run.folder + "frames";
    settings.html_path = run.folder + "page.html";
    // Sensors are looked up below this folder instead of the machine's own root. The device path
    // given to misbehaving_devices names the same card1, which is what ties the software renderer
    // to the fake readings.
    settings.system_root = fake_gpu_sysfs(name + "_sysfs").string();
    // These two corruptions are what the tests rely on for exit status 1 and for two evidence
    // pictures; the injected faults set above do not count as GPU errors.
    const std::vector<Corruption> corruptions{{Corruption::Kind::draw, 9, 0, 70}, {Corruption::Kind::draw, 33, 0, 2000}};
    const artifact_scan::DeviceSource devices = misbehaving_devices(corruptions, "/dev/dri/card1");
    const artifact_scan::StopRequest no_stop;
    // The command shares this process's stdout, so its output would land in the test log. It is
    // captured and dropped, and the capture has to be ended before another one may begin.
    testing::internal::CaptureStdout();
    run.status = artifact_scan::run_stress_command(settings, devices, no_stop);
    testing::internal::GetCapturedStdout();
    run.page = settings.html_path;
    run.report = settings.json_path;
    return run;
}

TEST(ReportPage, OpensOfflineWithTheVerdictTheDeviceEveryChartAndThePictures) {
    const PageRun run = run_with_page("page_in_browser");
    // Checked before the browser is started: with any other status the page would show another
    // verdict, and the report is printed to tell why.
    ASSERT_EQ(run.status, 1) << read_text(run.report);
    // The macro declares `view` and may return from the test, by a skip or a failure, so it has to
    // stand directly in a test body. It is variadic because the commas inside the vector's braces
    // would otherwise split it into extra arguments.
    OPEN_IN_BROWSER(view, run.page, run.folder + "screenshot.png",
                    std::vector<std::string>{
                        "verdict=document.getElementById('verdict').textContent",
                        "device=document.querySelector('section.device h2').textContent",
                        "charts=[...document.querySelectorAll('figure.chart-figure')].map(f => f.id)",
                        "drawn=[...document.querySelectorAll('svg.chart')].filter(s => s.querySelector('polyline, "
                        "rect.bar')).length",
                        "pictures=[...document.images].filter(i => i.complete && i.naturalWidth > 0).length",
                        "sensor_lines=[...document.querySelectorAll('#chart-temperature-0 polyline')].length"});
    const json& result = view.result;
    EXPECT_EQ(result["console_errors"], json::array()) << result;
    // Nothing is fetched but the page itself and its inline pictures.
    for (const json& url : result["requests"]) {
        // rfind with position 0 looks at the start of the text alone, which makes it a prefix
        // test.
        const std::string text = url.get<std::string>();
        EXPECT_TRUE(text.rfind("data:", 0) == 0 || text == "file://" + run.page) << text;
    }
    // The picture count takes in images that are complete and have a width, so one that is present
    // but cannot be decoded is not counted.
    const json& values = result["values"];
    EXPECT_NE(values["verdict"].get<std::string>().find("GPU errors"), std::string::npos) << values["verdict"];
    EXPECT_NE(values["device"].get<std::string>().find("misbehaving kiv_x32 software rasteriser"), std::string::npos)
        << values["device"];
    // querySelectorAll gives document order and JSON arrays compare in order, so this fixes the
    // sequence of the charts as well as their presence. The trailing 0 is the device's index.
    EXPECT_EQ(values["charts"], (json{"chart-frame-rate-0", "chart-findings-0", "chart-temperature-0",
                                      "chart-power-0", "chart-clock-0", "chart-fan-0"}));
    // The same six charts as above, but counted only if the SVG holds a line or a bar; empty axes
    // would lower the number.
    EXPECT_EQ(values["drawn"], 6) << "every chart has its lines or bars";
    EXPECT_EQ(values["sensor_lines"], 3) << "edge, junction and the third temperature";
    // The heat map and the two wrong frames kept as evidence.
    EXPECT_EQ(values["pictures"], 3);

    std::string error;
    const auto screenshot = artifact_scan::load_png(result["screenshot"].get<std::string>(), {}, error);
    ASSERT_TRUE(screenshot) << error;
    // Each colour is packed as 0xRRGGBB, so (200, 30, 30) becomes 0xC81E1E. The set keeps one of
    // each, and alpha is left out because it does not change the hue being counted.
    std::set<std::uint32_t> colours;
    for (const kiv::vec4u8 pixel : screenshot->pixels)
        colours.insert(std::uint32_t{pixel.x} << 16 | std::uint32_t{pixel.y} << 8 | pixel.z);
    EXPECT_GT(colours.size(), 50u) << "a blank or one-colour screenshot";
}

// The devices this machine offers (`artifact-scan devices`), first column.
std::vector<std::string> listed_devices() {
    const ToolRun run = run_tool({"devices"});
    std::vector<std::string> ids;
    for (const std::string& line : lines_of(run.out)) {
        // Without a space find returns npos, and substr then takes the whole line. The heading's
        // first word, ID, is dropped below.
        const std::string id = line.substr(0, line.find(' '));
        if (id != "ID") ids.push_back(id);
    }
    return ids;
}

std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    // The comma goes in front of each id but the first, so {"a", "b"} gives "a,b" and an empty
    // list gives an empty text.
    for (const std::string& id : ids) text += (text.empty() ? "" : ",") + id;
    return text;
}

// Four kinds of run as their reader first sees them: what the banner says
// and how it looks, the title, the overview of several devices and the
// links to the full-size files.
TEST(ReportPage, EachKindOfRunSaysWhatItTestedAtTheTop) {
    std::vector<std::string> devices = listed_devices();
    ASSERT_FALSE(devices.empty());
    // At most three, since two of the cases draw every frame on each of them.
    if (devices.size() > 3) devices.resize(3);
    const std::string several = joined(devices);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* banner_class;
        // A prefix, because the text after it depends on the run: a scanner fault goes on with
        // what failed and how often.
        const char* headline;  // the banner's headline starts so
        // Whether the table of devices is expected; with a single device the page has none.
        bool overview;
        bool evidence;
    };
    const std::vector<std::string> small{"--size", "320x200", "--interval", "0.2", "-q"};
    // The cases on several devices expect the headline for CPU rasterisers, so the first devices
    // this machine lists must be of that kind. Injected faults leave the status at 0, whereas a
    // scanner that miscounts them gives 3.
    const Case cases[] = {
        {"a clean run on every device", {"--device", several, "--frames", "30"}, 0, "verdict-no-gpu",
         "No GPU tested: CPU rasterisers only", devices.size() > 1, false},
        {"a run with injected faults", {"--fault-rate", "0.1", "--frames", "60"}, 0, "verdict-no-gpu",
         "No GPU tested: CPU rasterisers only", false, false},
        {"injected faults on every device",
         {"--device", several, "--fault-rate", "0.1", "--frames", "40", "--save-injected", "--save-limit", "2"}, 0,
         "verdict-no-gpu", "No GPU tested: CPU rasterisers only", devices.size() > 1, true},
        {"a scanner that miscounts", {"--plugin", MISCOUNTING_PLUGIN, "--fault-rate", "0.3", "--frames", "30"}, 3,
         "verdict-scanner-fault", "Scanner fault: ", false, false},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder("page_kind_" + std::to_string(index++));
        // Every output goes into the page's own folder, so the links can be relative and are
        // checked against that folder further down.
        std::vector<std::string> arguments{"stress", "--html", folder + "page.html", "--json", folder + "report.json",
                                           "--heatmap", folder + "heat.png", "--save-frames", folder + "frames"};
        arguments.insert(arguments.end(), small.begin(), small.end());
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = run_tool(arguments);
        ASSERT_EQ(run.status, test.status) << run.err;
        const json report = json::parse(read_text(folder + "report.json"));
        // Inside the loop the macro still returns from the whole test, so without a browser the
        // first case ends it.
        OPEN_IN_BROWSER(view, folder + "page.html", folder + "screenshot.png",
                        std::vector<std::string>{
                            "banner_class=document.getElementById('verdict').className",
                            "headline=document.querySelector('#verdict h1').textContent",
                            "banner=document.getElementById('verdict').textContent",
                            "title=document.title",
                            "rows=[...document.querySelectorAll('#overview tbody tr')].map(r => "
                            "({href: r.querySelector('a').getAttribute('href'), cells: [...r.cells].map(c => "
                            "c.textContent)}))",
                            "sections=[...document.querySelectorAll('section.device')].map(s => s.id)",
                            "files=[...document.querySelectorAll('.files a')].map(a => ({href: a.getAttribute('href'), "
                            "name: a.textContent}))",
                            "linked_thumbnails=document.querySelectorAll('.evidence a > img').length",
                            "findings_ticks=[...document.querySelectorAll('#chart-findings-0 text.tick')]"
                            ".filter(t => t.getAttribute('text-anchor') === 'end').map(t => t.textContent)",
                            "clock=[...document.querySelectorAll('#chart-frame-rate-0 text.clock')].map(t => "
                            "t.textContent)",
                            "heat_scale=[...document.querySelectorAll('.heat-scale')].map(s => s.textContent)"});
        const json& values = view.result["values"];
        EXPECT_EQ(view.result["console_errors"], json::array());
        // A search and not a comparison, as className holds all of the element's classes in one
        // text.
        EXPECT_NE(values["banner_class"].get<std::string>().find(test.banner_class), std::string::npos)
            << values["banner_class"];
        EXPECT_EQ(values["headline"].get<std::string>().rfind(test.headline, 0), 0u) << values["headline"];
        // The title names the verdict, the host and the devices.
        const std::string title = values["title"];
        // The title must begin with the full headline, including the part that `test.headline`
        // leaves open.
        EXPECT_EQ(title.rfind(values["headline"].get<std::string>(), 0), 0u) << title;
        EXPECT_NE(title.find(report["host"]["name"].get<std::string>()), std::string::npos) << title;
        EXPECT_NE(title.find("kiv_x32 software rasteriser"), std::string::npos) << title;
        if (test.status == 3) {
            // What failed and how many times.
            const auto faults = report["devices"][0]["scanner_faults"];
            // The number comes from the report, so page and JSON must agree: a count of 9 has to
            // appear as "9 wrong".
            EXPECT_NE(values["headline"].get<std::string>().find(std::to_string(faults["count"].get<int>()) + " wrong"),
                      std::string::npos)
                << values["headline"];
            EXPECT_NE(values["banner"].get<std::string>().find(faults["messages"][0].get<std::string>()),
                      std::string::npos)
                << values["banner"];
        }
        // A row a device, each linking to its section.
        if (test.overview) {
            // An assertion and not an expectation, because the loop indexes both arrays by row and
            // they must be equally long.
            ASSERT_EQ(values["rows"].size(), report["devices"].size()) << values["rows"];
            for (std::size_t row = 0; row < values["rows"].size(); ++row) {
                const json& cells = values["rows"][row]["cells"];
                // Rows, sections and the report's devices are expected in one order, so the same
                // index serves all three.
                EXPECT_EQ(values["rows"][row]["href"], "#" + values["sections"][row].get<std::string>());
                EXPECT_EQ(cells[1], std::to_string(report["devices"][row]["run"]["frames_scanned"].get<int>()));
                EXPECT_EQ(cells[3], "0");
            }
        } else {
            // With no #overview on the page the query matches nothing, and mapping over it yields
            // an empty array rather than an error.
            EXPECT_EQ(values["rows"], json::array());
        }
        // Every link to a file leads to it, from the page's folder.
        EXPECT_FALSE(values["files"].empty());
        for (const json& file : values["files"]) {
            const std::string href = file["href"];
            EXPECT_EQ(href.find("://"), std::string::npos) << href;
            // Joining the href to the folder does what a browser does with a relative link of a
            // page opened from there.
            EXPECT_TRUE(std::filesystem::is_regular_file(folder + href)) << href;
            EXPECT_EQ(std::filesystem::path(href).filename(), file["name"].get<std::string>());
        }
        if (test.evidence) {
            // --save-limit 2 applies to each device, so two devices must show 4 linked thumbnails.
            EXPECT_EQ(values["linked_thumbnails"], 2 * static_cast<int>(report["devices"].size()));
        }
        // Counts tick in whole frames; the time of day is at the axis ends.
        for (const json& tick : values["findings_ticks"])
            EXPECT_EQ(tick.get<std::string>().find('.'), std::string::npos) << values["findings_ticks"];
        // One label for each end of the axis; the size is asserted before the first is read.
        ASSERT_EQ(values["clock"].size(), 2u);
        EXPECT_NE(values["clock"][0].get<std::string>().find(" UTC"), std::string::npos);
        ASSERT_FALSE(values["heat_scale"].empty());
        // At a rate of 0.1 a short run may draw no fault at all, so the wording of the scale is
        // checked only if the report counts some.
        if (report["devices"][0]["injected"]["frames"].get<int>() > 0) {
            EXPECT_NE(values["heat_scale"][0].get<std::string>().find("injected faults"), std::string::npos)
                << values["heat_scale"];
        }
    }
}

// The banner follows the report's data: how each device's run ended, its
// kind, the verdict's status, whichever states and statuses a report holds.
TEST(ReportPage, TheBannerSaysHowTheRunEndedAndWhatItTested) {
    // No browser is needed here: one short run supplies a report, each case edits a copy, and
    // report_html turns it into a page in this process.
    const std::string folder = scratch_folder("page_banner");
    const ToolRun run = run_tool({"stress", "--frames", "10", "--size", "64x40", "-q", "--json", folder + "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // ordered_json keeps keys in the order of the file, where plain json would sort them by name.
    const nlohmann::ordered_json original = nlohmann::ordered_json::parse(read_text(folder + "report.json"));
    struct Case {
        const char* name;
        std::function<void(nlohmann::ordered_json&)> change;
        // The text runs from the class through the id to the "<" that closes the headline, so a
        // match fixes class and complete headline together.
        const char* banner;  // the banner's class and headline, as the page writes them
    };
    // Makes it a run with a time limit: 3600 s is the "of 1 h" of the headlines, and `seconds` is
    // how far it came. 12.2 is shown as 12 s and 75 as 1 min 15 s.
    const auto ended = [](const char* how, double seconds) {
        return [how, seconds](nlohmann::ordered_json& report) {
            report["settings"]["duration_seconds"] = 3600;
            report["devices"][0]["run"]["ended"] = how;
            report["devices"][0]["run"]["elapsed_seconds"] = seconds;
        };
    };
    // An unknown word for the end is quoted in brackets: with 3600 * 2 + 60 = 7260 s it reads
    // "after 2 h 1 min", even though that is more than the limit of 1 h.
    const Case cases[] = {
        {"a CPU rasteriser only", [](auto&) {}, "verdict-no-gpu\" id=\"verdict\"><h1>No GPU tested: CPU rasterisers only<"},
        {"a GPU", [](auto& report) { report["devices"][0]["device"]["cpu_rasteriser"] = false; },
         "verdict-clean\" id=\"verdict\"><h1>No GPU errors<"},
        {"interrupted", ended("interrupted", 12.2), "verdict-incomplete\" id=\"verdict\"><h1>Interrupted after 12 s of 1 h<"},
        {"a device that hung", ended("hung", 75), "verdict-incomplete\" id=\"verdict\"><h1>The device hung after 1 min 15 s of 1 h<"},
        {"a device that hung, as the supervisor reports it: a GPU failure, timed when it was seen",
         [&](auto& report) {
             // The edits after this one matter: the failure's 62 s win over the 2 s of elapsed
             // time and give "1 min 2 s", and status 1 changes the class from incomplete to GPU
             // errors.
             ended("hung", 2)(report);
             report["verdict"]["exit_status"] = 1;
             report["devices"][0]["verdict"]["exit_status"] = 1;
             report["devices"][0]["run"]["failure"] = {{"kind", "hung"}, {"frame", 20}, {"seconds", 62.0}};
         },
         "verdict-gpu-errors\" id=\"verdict\"><h1>The device hung after 1 min 2 s of 1 h<"},
        {"an end this page does not know", ended("eaten by a grue", 3600 * 2 + 60),
         "verdict-incomplete\" id=\"verdict\"><h1>Ended early (eaten by a grue) after 2 h 1 min of 1 h<"},
        {"interrupted in a run of frames",
         [](auto& report) {
             // No duration is set here, so progress is told in frames: the 10 that the original
             // run scanned, of the 1000 now asked for.
             report["devices"][0]["run"]["ended"] = "interrupted";
             report["settings"]["frames"] = 1000;
         },
         "verdict-incomplete\" id=\"verdict\"><h1>Interrupted after 10 of 1000 frames<"},
        {"status 4, incomplete",
         [](auto& report) {
             // Status and end are changed but the frame counts are not, which is why the headline
             // says 10 of 10.
             report["verdict"]["exit_status"] = 4;
             report["devices"][0]["run"]["ended"] = "lost";
         },
         "verdict-incomplete\" id=\"verdict\"><h1>The device was lost after 10 of 10 frames<"},
        {"a status this page does not know", [](auto& report) { report["verdict"]["exit_status"] = 9; },
         "verdict-not-tested\" id=\"verdict\"><h1>Not tested<"},
        {"a report of version 2",
         [](auto& report) {
             // Removes these fields from the device as well as lowering the version, so the page
             // has to be made without them.
             report["schema_version"] = 2;
             for (const char* key : {"id", "settings", "outputs", "start_error", "heat_map"}) report["devices"][0].erase(key);
         },
         "verdict-no-gpu\" id=\"verdict\"><h1>No GPU tested: CPU rasterisers only<"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh copy for each case, so edits do not add up.
        nlohmann::ordered_json report = original;
        test.change(report);
        std::string error;
        const auto page = artifact_scan::report_html(report, {folder, {}}, error);
        ASSERT_TRUE(page) << error;
        EXPECT_NE(page->find(test.banner), std::string::npos) << page->substr(page->find("<header"), 300);
    }
}

// The page must depend on the saved report and its pictures alone: anything taken from the moment
// of writing, or lost in the JSON, would make the two differ.
TEST(ReportPage, ASavedReportGivesTheSamePage) {
    const PageRun run = run_with_page("page_again");
    ASSERT_EQ(run.status, 1);
    const ToolRun again = run_tool({"report", run.report, "--html", run.folder + "again.html"});
    EXPECT_EQ(again.status, 0) << again.err;
    // The first page came from the command run in this process, the second from the tool reading
    // the file, and they are compared byte for byte.
    EXPECT_EQ(read_text(run.folder + "again.html"), read_text(run.page));
    // From another folder, the pictures are found beside the report.
    const ToolRun elsewhere = run_tool({"report", run.report, "--html", "-"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(elsewhere.out, read_text(run.page));
}

TEST(ReportPage, WhatIsNoReportIsOneLineAndStatusTwo) {
    const std::string folder = scratch_folder("page_refused");
    // Returns the path so that a file can be written within the table of cases. Closing it flushes
    // the text before the tool is started.
    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = folder + name;
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
        return path;
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    // Serves three cases. Version 1 is refused by itself, yet two of them expect a complaint about
    // the arguments, so the output path is checked before the report's contents.
    const std::string report = write("old.json", R"({"schema_version": 1, "devices": []})");
    // The case with parts missing carries version 2, which is accepted, so its refusal must come
    // from the empty device object.
    const Case cases[] = {
        {"missing file", {"report", folder + "none.json", "--html", folder + "p.html"}, "no such file"},
        {"not JSON", {"report", write("text.json", "frames: 12"), "--html", folder + "p.html"}, "not JSON"},
        {"another document", {"report", write("other.json", R"({"name": "x"})"), "--html", folder + "p.html"},
         "not an artifact-scan stress report"},
        {"another version", {"report", report, "--html", folder + "p.html"}, "schema version 1"},
        {"a report with parts missing",
         {"report", write("cut.json", R"({"schema_version": 2, "devices": [{}]})"), "--html", folder + "p.html"},
         "not an artifact-scan stress report"},
        {"the page over its report", {"report", report, "--html", report}, "would overwrite the input"},
        {"no --html", {"report", report}, "--html"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = run_tool(test.arguments);
        expect_refused(run, test.message);
    }
    // Checked once after the loop, since the cases that name p.html share it: a refused report
    // must not leave a page behind, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(folder + "p.html"));
}

}  // namespace
}  // namespace tool_test
