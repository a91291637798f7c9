// SPDX-License-Identifier: MIT
// The HTML page of a run, looked at the way its reader looks at it: opened
// from a file in a real browser (Debian's headless Chromium), offline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "fake_sysfs.h"
#include "misbehaving_backend.h"
#include "png/png_reader.h"
#include "report/report_html.h"
#include "report/utc_time.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// What the browser showed of a page: see browser_probe.py.
struct BrowserView {
    // Stays false unless the probe exits with status 0; result holds something to read only when
    // it is true.
    bool opened = false;
    // Filled from the probe's error output, and shown as the reason when the test skips or fails.
    std::string skipped;  // why, when no browser could be run
    // The probe's whole JSON answer. The tests here read its console_errors, requests, screenshot
    // and values, the last keyed by the name given with each expression.
    json result;
};

// `text` as one word for the shell.
std::string quoted(const std::string& text) {
    std::string word = "'";
    // Inside single quotes the shell takes everything literally except a single quote itself, so
    // each one closes the word, adds an escaped quote and opens the word again: it's becomes
    // 'it'\''s'. That lets the JavaScript expressions pass through with their spaces, dollars,
    // double quotes and brackets unchanged.
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs the probe through the shell as a child process and reads back the JSON it prints. Each
// expression has the form name=script, and what the script yields comes back in result["values"]
// under that name. The call waits for the probe to end, so both output files are complete when
// they are read.
BrowserView open_in_browser(const std::string& page, const std::string& screenshot,
                            const std::vector<std::string>& expressions) {
    // Named after the page, so two pages in one folder keep their answers apart; a second probe of
    // the same page overwrites the first answer.
    const std::string output = page + ".probe.json";
    std::string command = quoted(PYTHON3_EXECUTABLE) + " " + quoted(BROWSER_PROBE) + " " + quoted(page) + " " +
                          quoted(screenshot);
    for (const std::string& expression : expressions) command += " " + quoted(expression);
    // The two streams go to separate files: a warning on the error stream would otherwise end up
    // inside the JSON and break the parse.
    command += " >" + quoted(output) + " 2>" + quoted(output + ".err");
    BrowserView view;
    // A non-zero status of whatever kind counts as not opened, whether the shell, Python or the
    // browser failed. The caller then decides between a skip and a failure.
    if (std::system(command.c_str()) != 0) {
        view.skipped = read_text(output + ".err");
        return view;
    }
    view.opened = true;
    // If the probe succeeds but prints something that is not JSON, parse throws, and the test
    // fails rather than skips.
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

// What a finished run leaves for a test to look at. File names are appended to folder directly, so
// it has to end in a separator.
struct PageRun {
    // Not an exit status of the command, so a run that was not made cannot pass for a success.
    int status = -1;
    std::string folder;
    std::string page;
    std::string report;
};

// A run on a GPU with sensors (a software renderer posing as card1 of a fake
// sysfs) that draws two frames wrong, with injected faults besides.
PageRun run_with_page(const std::string& name) {
    // The command is called in this process, not through the tool's executable, because the
    // misbehaving device source is an object that only a direct call can hand over.
    PageRun run;
    run.folder = scratch_folder(name);
    artifact_scan::StressSettings settings;
    settings.plugin_path = artifact_scan::default_plugin_path();
    settings.width = 64;
    settings.height = 40;
    settings.frames = 60;
    settings.interval_seconds = 0.1;
    // The injected faults are ones the scanner is expected to find, so by themselves they leave
    // the status at 0; the wrongly drawn frames are what make this run end with 1.
    settings.fault_rate = 0.3;
    settings.fault_pixels = 3;
    // A fixed seed, so that the injected faults do not change from one run of the tests to the
    // next.
    settings.seed = 5;
    settings.quiet = true;
    // The report, heat map, frames folder and page share one folder, so the page can reach its
    // files by relative links.
    settings.json_path = run.folder + "report.json";
    settings.heatmap_path = run.folder + "heat.png";
    settings.save_frames_folder = run.folder + "frames";
    settings.html_path = run.folder + "page.html";
    // Sensor readings come from this made-up tree instead of the machine's own /sys, so the
    // temperature, power, clock and fan charts do not depend on the hardware. It has its own
    // folder name, apart from the run's outputs.
    settings.system_root = fake_gpu_sysfs(name + "_sysfs").string();
    // Two corruptions, each leading to one wrong frame kept as evidence. Together with the heat
    // map they give the three pictures the browser test counts, so a change here changes that
    // count.
    const std::vector<Corruption> corruptions{{Corruption::Kind::draw, 9, 0, 70}, {Corruption::Kind::draw, 33, 0, 2000}};
    // The device is presented under the card1 path, which ties the software renderer to the card
    // of that name in the fake sysfs.
    const artifact_scan::DeviceSource devices = misbehaving_devices(corruptions, "/dev/dri/card1");
    // Left untouched, so the run goes on to its last frame.
    const artifact_scan::StopRequest no_stop;
    // The command prints to this process's own stdout. The text is captured and dropped to keep it
    // out of the test log, and the capture has to be ended below before another can begin, since
    // googletest allows one at a time.
    testing::internal::CaptureStdout();
    run.status = artifact_scan::run_stress_command(settings, devices, no_stop);
    testing::internal::GetCapturedStdout();
    run.page = settings.html_path;
    run.report = settings.json_path;
    return run;
}

// One browser visit answers all the questions: the expressions gather the page's text, charts,
// pictures and links, and the checks below compare them with the report the same run wrote.
TEST(ReportPage, OpensOfflineWithTheVerdictTheDeviceEveryChartAndThePictures) {
    const PageRun run = run_with_page("page_in_browser");
    // Status 1 means that GPU errors were found. If the corruptions went unnoticed there would be
    // no evidence to link, so the test stops here and prints the report.
    ASSERT_EQ(run.status, 1) << read_text(run.report);
    OPEN_IN_BROWSER(view, run.page, run.folder + "screenshot.png",
                    std::vector<std::string>{
                        "verdict=document.getElementById('verdict').textContent",
                        "device=document.querySelector('section.device h2').textContent",
                        "charts=[...document.querySelectorAll('figure.chart-figure')].map(f => f.id)",
                        "drawn=[...document.querySelectorAll('svg.chart')].filter(s => s.querySelector('polyline, "
                        "rect.bar')).length",
                        "pictures=[...document.images].filter(i => i.complete && i.naturalWidth > 0).length",
                        "sensor_lines=[...document.querySelectorAll('#chart-temperature-0 polyline')].length",
                        "next_links=[...document.querySelectorAll('#device-0-next a')].map(a => ({href: "
                        "a.getAttribute('href'), name: a.textContent, leads: !a.getAttribute('href').startsWith('#') "
                        "|| !!document.querySelector(a.getAttribute('href'))}))"});
    const json& result = view.result;
    // A script error or a blocked resource could leave a page that looks whole, so the console has
    // to be empty as well.
    EXPECT_EQ(result["console_errors"], json::array()) << result;
    // Nothing is fetched but the page itself and its inline pictures.
    for (const json& url : result["requests"]) {
        // Each request is either an inline data: address or the page's own file address. The
        // second is compared exactly, which needs run.page to be an absolute path without
        // characters that a URL would escape.
        const std::string text = url.get<std::string>();
        EXPECT_TRUE(text.rfind("data:", 0) == 0 || text == "file://" + run.page) << text;
    }
    const json& values = result["values"];
    // A part of the text is enough here, because the banner also holds text besides its headline.
    EXPECT_NE(values["verdict"].get<std::string>().find("GPU errors"), std::string::npos) << values["verdict"];
    EXPECT_NE(values["device"].get<std::string>().find("misbehaving kiv_x32 software rasteriser"), std::string::npos)
        << values["device"];
    // Compared as an ordered list, so a missing, extra or moved chart fails. The parentheses keep
    // the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(values["charts"], (json{"chart-frame-rate-0", "chart-findings-0", "chart-temperature-0",
                                      "chart-power-0", "chart-clock-0", "chart-fan-0"}));
    // Matches the six identifiers above: a chart counts as drawn only when its svg holds a
    // polyline or a bar, so an empty frame with axes is not enough.
    EXPECT_EQ(values["drawn"], 6) << "every chart has its lines or bars";
    EXPECT_EQ(values["sensor_lines"], 3) << "edge, junction and the third temperature";
    // The heat map and the two wrong frames kept as evidence.
    EXPECT_EQ(values["pictures"], 3);
    // What to look at next links the first wrong frame's three files, the
    // rest of the evidence and the sensor charts, each leading somewhere.
    const json report = json::parse(read_text(run.report));
    // The links under test are built from the first piece of evidence, so that entry must be a
    // wrong frame and not an injected one; the next line makes sure of it.
    const json& first = report["devices"][0]["evidence"][0];
    ASSERT_EQ(first["reason"], "gpu_error");
    // Turns a path from the report into the form the page uses for a link: relative to the page's
    // folder, with forward slashes. A file at run.folder + "frames/a.png" becomes frames/a.png.
    const auto beside = [&](const json& file) {
        return std::filesystem::relative(file.get<std::string>(), run.folder).generic_string();
    };
    // Each inner pair of a name and a value becomes a member, so every row is an object and the
    // whole an array. Comparing it at once checks the number, the order, the text and the targets
    // of the links. The member leads is true for a file link, and for a # link only if its target
    // is in the page.
    const json expected_links = {
        {{"href", beside(first["frame_file"])}, {"name", "frame " + std::to_string(first["frame"].get<int>())}, {"leads", true}},
        {{"href", beside(first["reference_file"])}, {"name", "its reference"}, {"leads", true}},
        {{"href", beside(first["diff_file"])}, {"name", "difference"}, {"leads", true}},
        {{"href", "#device-0-evidence"}, {"name", "every kept frame"}, {"leads", true}},
        {{"href", "#chart-temperature-0"}, {"name", "sensor charts"}, {"leads", true}}};
    EXPECT_EQ(values["next_links"], expected_links);

    std::string error;
    // Decoded with the project's own reader; when that gives nothing, error says why.
    const auto screenshot = artifact_scan::load_png(result["screenshot"].get<std::string>(), {}, error);
    ASSERT_TRUE(screenshot) << error;
    // Packs three channels of each pixel into one number, so x=1, y=2, z=3 gives 0x010203, and the
    // set keeps one entry for each distinct colour. The fourth channel is left out.
    std::set<std::uint32_t> colours;
    for (const kiv::vec4u8 pixel : screenshot->pixels)
        colours.insert(std::uint32_t{pixel.x} << 16 | std::uint32_t{pixel.y} << 8 | pixel.z);
    // An empty page has a single colour, while text with smoothed edges, charts and pictures bring
    // many. The bound sits far above the first and does not pin down the exact look.
    EXPECT_GT(colours.size(), 50u) << "a blank or one-colour screenshot";
}

// The devices this machine offers (`artifact-scan devices`), first column.
std::vector<std::string> listed_devices() {
    // The exit status is not looked at here; the callers judge by the list itself, one by
    // searching for the device it needs, the other by refusing an empty list.
    const ToolRun run = run_tool({"devices"});
    std::vector<std::string> ids;
    for (const std::string& line : lines_of(run.out)) {
        // The identifier ends at the first space. A line without a space is taken whole, because
        // find then gives npos and substr stops at the end of the line.
        const std::string id = line.substr(0, line.find(' '));
        // The table's header starts with ID and is not a device.
        if (id != "ID") ids.push_back(id);
    }
    return ids;
}

// Gives the comma-separated form that --device takes: opengl:0 and software become
// opengl:0,software. An empty list gives an empty text. The failure messages use it too.
std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ",") + id;
    return text;
}

// A run of two devices whose second hangs in its first interval, as its
// reader meets it: that device first, the banner leading to it, what to look
// at next with the exact commands for its log lines and the kernel log over
// the failure, its one interval drawn as a point, and the kept frames' links
// each inside its own thumbnail's box.
TEST(ReportPage, TheFailingDeviceComesFirstWithWhatToLookAtNext) {
#ifndef FAULT_SHIM
    GTEST_SKIP() << "the fault shim is not built here (sanitizer builds, no GL or Vulkan)";
#else
    // Asked of the tool rather than made here: a GPU API's driver loaded into
    // this process would stay, and weigh on every tool started after it.
    const std::vector<std::string> devices = listed_devices();
    // This test needs exactly this device. Its absence is a failure on machines where OpenGL is
    // declared as required, and a skip elsewhere.
    if (std::find(devices.begin(), devices.end(), "opengl:0") == devices.end()) {
        if (gpu_required("opengl")) FAIL() << "no opengl:0 among " << joined(devices);
        GTEST_SKIP() << "no opengl:0 among " << joined(devices);
    }
    const std::string folder = scratch_folder("page_failure_first");
    // Declared outside the block below, because its result is needed after the environment
    // variables are gone.
    ToolRun run;
    {
        // Both variables hold for this block only. The tool started in it gets the fault shim,
        // while the Python probe and the browser started later do not.
        const kiv_test::ScopedEnvironment preload("LD_PRELOAD", FAULT_SHIM);
        const kiv_test::ScopedEnvironment fault("KIV_FAULT_SHIM", "sw-hang-readback:12:software");
        // The options feed the checks below: the hang timeout of 1 gives the words "no frame for 1
        // s", the interval of 1 leaves the hung device a single interval, --log gives the grep
        // command its file, and --save-injected gives kept frames whose links can be measured.
        run = run_tool({"stress", "--device", "opengl:0,software", "--size", "64x40", "--duration", "1.5",
                        "--hang-timeout", "1", "--interval", "1", "--fault-rate", "0.3", "--save-injected",
                        "--save-limit", "3", "-q", "--json", folder + "report.json", "--log", folder + "host.log",
                        "--save-frames", folder + "frames", "--html", folder + "page.html"});
    }
    ASSERT_EQ(run.status, 1) << run.err;
    const json report = json::parse(read_text(folder + "report.json"));
    // The report keeps the order of the --device list, so opengl:0 is index 0 and software index
    // 1. The page's identifiers use the same indices even where the page shows the sections in
    // another order.
    ASSERT_EQ(report["devices"].size(), 2u);
    ASSERT_EQ(report["devices"][1]["run"]["ended"], "hung") << report["devices"][1]["run"];
    // The check for a single point on the chart relies on this: with two intervals there would be
    // a line to see instead.
    ASSERT_EQ(report["devices"][1]["intervals"].size(), 1u) << "the hang came within the first interval";
    // A reference into report, which therefore has to stay alive and unchanged for the rest of the
    // test.
    const json& failure = report["devices"][1]["run"]["failure"];
    // Text alone cannot show whether something is visible or overlaps, so point and links measure
    // the laid-out boxes. A link may stick out of its own figure by half a pixel for rounding. It
    // counts as over when its box meets another figure's box both across and down.
    OPEN_IN_BROWSER(view, folder + "page.html", folder + "screenshot.png",
                    std::vector<std::string>{
                        "sections=[...document.querySelectorAll('section.device')].map(s => s.id)",
                        "jump=document.querySelector('#verdict .jump a').getAttribute('href')",
                        "jump_text=document.querySelector('#verdict .jump a').textContent",
                        "jump_target=(document.querySelector(document.querySelector('#verdict .jump a')"
                        ".getAttribute('href')) || {}).id",
                        "steps=[...document.querySelectorAll('#device-1-next li')].map(l => l.textContent)",
                        "commands=[...document.querySelectorAll('#device-1-next code')].map(c => c.textContent)",
                        "other_steps=document.querySelectorAll('#device-0-next li').length",
                        "point=[...document.querySelectorAll('#chart-frame-rate-1 circle.point')].map(c => {"
                        "const box = c.getBoundingClientRect(), chart = c.ownerSVGElement.getBoundingClientRect();"
                        "return {width: box.width, inside: box.left >= chart.left && box.right <= chart.right && "
                        "box.top >= chart.top && box.bottom <= chart.bottom}; })",
                        // Each file link's box against its own figure's and every other figure's.
                        "links=(() => { const figures = [...document.querySelectorAll('.evidence figure')]; "
                        "let checked = 0, outside = 0, over = 0; for (const figure of figures) { "
                        "const own = figure.getBoundingClientRect(); for (const a of figure.querySelectorAll('.files a')) {"
                        " const box = a.getBoundingClientRect(); ++checked;"
                        " if (box.left < own.left - 0.5 || box.right > own.right + 0.5) ++outside;"
                        " for (const other of figures) { if (other === figure) continue; const o = "
                        "other.getBoundingClientRect(); if (box.left < o.right && box.right > o.left && box.top < "
                        "o.bottom && box.bottom > o.top) ++over; } } } return {figures: figures.length, checked, "
                        "outside, over}; })()"});
    const json& values = view.result["values"];
    EXPECT_EQ(view.result["console_errors"], json::array());
    EXPECT_EQ(values["sections"], (json{"device-1", "device-0"})) << "the device that hung first";
    // The link must name the hung device, and jump_target must then find an element with that
    // identifier; the first check alone would pass on a link that leads nowhere.
    EXPECT_EQ(values["jump"], "#device-1");
    EXPECT_EQ(values["jump_target"], "device-1") << "the banner's link leads to the section";
    EXPECT_NE(values["jump_text"].get<std::string>().find("software"), std::string::npos) << values["jump_text"];
    EXPECT_NE(values["jump_text"].get<std::string>().find("hung"), std::string::npos) << values["jump_text"];
    EXPECT_EQ(values["other_steps"], 1) << "the clean CPU rasteriser's one step: no GPU was tested";

    // Its hint: the hang in the frame it was in, its log lines, and the
    // kernel log from before its last frame to after the hang was seen.
    ASSERT_EQ(values["steps"].size(), 4u) << values["steps"];
    // The frame number is taken from the report, as the exact frame of the hang may differ between
    // runs, while the seconds are those of --hang-timeout.
    EXPECT_NE(values["steps"][0].get<std::string>().find(
                  "It hung in frame " + std::to_string(failure["frame"].get<int>()) + " (no frame for 1 s)"),
              std::string::npos)
        << values["steps"][0];
    EXPECT_NE(values["steps"][3].get<std::string>().find("the software renderer has no sensors"), std::string::npos)
        << values["steps"][3];
    ASSERT_EQ(values["commands"].size(), 2u) << values["commands"];
    // The log is searched for the device's identifier as fixed text, and the path is the one that
    // was given to --log.
    EXPECT_EQ(values["commands"][0], "grep -F -- 'software' " + folder + "host.log");
    // The two groups capture the start and the end of the window. The pattern has to match the
    // whole command, so extra words before or after it fail.
    static const std::regex journal(R"re(journalctl -k --since "([0-9: -]+) UTC" --until "([0-9: -]+) UTC")re");
    std::smatch times;
    // A named copy, because the match results hold iterators into the string and would dangle if
    // it were a temporary.
    const std::string kernel = values["commands"][1];
    ASSERT_TRUE(std::regex_match(kernel, times, journal)) << kernel;
    const double last_frame = artifact_scan::utc_seconds(failure["last_frame_utc"].get<std::string>());
    const double detected = artifact_scan::utc_seconds(failure["detected_utc"].get<std::string>());
    // Both times have to be finite numbers before the window is worked out from them; otherwise
    // the comparisons below would say nothing.
    ASSERT_TRUE(std::isfinite(last_frame) && std::isfinite(detected)) << failure;
    // The window is rounded outwards and then widened by 5 seconds on each side: the start goes
    // down to a whole second and the end goes up, so the rounding cannot cut off the moment of the
    // failure.
    EXPECT_EQ(times[1].str(), artifact_scan::utc_date_time(std::floor(last_frame) - 5));
    EXPECT_EQ(times[2].str(), artifact_scan::utc_date_time(std::ceil(detected) + 5));

    // One interval: its value is a dot that shows.
    ASSERT_EQ(values["point"].size(), 1u) << values["point"];
    // A line through one value has no length and would be invisible, so the value needs a mark of
    // its own, wider than 3 pixels and wholly within the chart.
    EXPECT_GT(values["point"][0]["width"].get<double>(), 3.0);
    EXPECT_TRUE(values["point"][0]["inside"].get<bool>());

    const json& links = values["links"];
    // With fewer than two figures there would be no neighbour for a link to overlap, and the check
    // on over would prove nothing.
    EXPECT_GE(links["figures"].get<int>(), 2) << links;
    // Three links to a figure: the frame, its reference and the difference. The count also shows
    // that the script found the links it was meant to measure, since with none the two zeros below
    // would hold as well.
    EXPECT_EQ(links["checked"].get<int>(), 3 * links["figures"].get<int>()) << links;
    EXPECT_EQ(links["outside"], 0) << links;
    EXPECT_EQ(links["over"], 0) << links;
#endif
}

// Four kinds of run as their reader first sees them: what the banner says
// and how it looks, the title, the overview of several devices and the
// links to the full-size files.
TEST(ReportPage, EachKindOfRunSaysWhatItTestedAtTheTop) {
    std::vector<std::string> devices = listed_devices();
    // An empty list would pass an empty --device argument to the runs below.
    ASSERT_FALSE(devices.empty());
    // At most three devices take part, which bounds the length of the runs on machines that offer
    // many.
    if (devices.size() > 3) devices.resize(3);
    const std::string several = joined(devices);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        // The exit status the tool must end with: 0 for a run without errors, injected faults
        // included, and 3 when the scanner's counts are wrong.
        int status;
        const char* banner_class;
        const char* headline;  // the banner's headline starts so
        // Whether the page has the table with a row for each device. It is expected only when
        // there is more than one, which is why two cases work it out from the size of the list.
        bool overview;
        // Set for the case that saves injected frames, where the number of linked thumbnails is
        // known.
        bool evidence;
    };
    // Shared by the four cases: small frames and short intervals, so even 30 frames give the
    // charts something to draw.
    const std::vector<std::string> small{"--size", "320x200", "--interval", "0.2", "-q"};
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
    // Numbers the scratch folders, so that no case can find files another one left behind.
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string folder = scratch_folder("page_kind_" + std::to_string(index++));
        // Each case asks for the page, the report, the heat map and a frames folder, because the
        // checks on file links and on the heat scale below run for all of them.
        std::vector<std::string> arguments{"stress", "--html", folder + "page.html", "--json", folder + "report.json",
                                           "--heatmap", folder + "heat.png", "--save-frames", folder + "frames"};
        arguments.insert(arguments.end(), small.begin(), small.end());
        arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
        const ToolRun run = run_tool(arguments);
        // A failed assertion leaves the whole test and not just this round of the loop. The skip
        // for a missing browser does the same, so without one only the first case runs the tool.
        ASSERT_EQ(run.status, test.status) << run.err;
        const json report = json::parse(read_text(folder + "report.json"));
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
        // The element may carry other classes too, so the expected one is looked for within the
        // attribute.
        EXPECT_NE(values["banner_class"].get<std::string>().find(test.banner_class), std::string::npos)
            << values["banner_class"];
        // rfind with position 0 looks at the start only. That suits "Scanner fault: ", which is
        // followed by text that differs from run to run.
        EXPECT_EQ(values["headline"].get<std::string>().rfind(test.headline, 0), 0u) << values["headline"];
        // The title names the verdict, the host and the devices.
        const std::string title = values["title"];
        // The title must open with the complete headline, not just with the part the case lists.
        EXPECT_EQ(title.rfind(values["headline"].get<std::string>(), 0), 0u) << title;
        EXPECT_NE(title.find(report["host"]["name"].get<std::string>()), std::string::npos) << title;
        EXPECT_NE(title.find("kiv_x32 software rasteriser"), std::string::npos) << title;
        // Only the miscounting plug-in ends with 3, and only then are faults in the report to
        // compare with.
        if (test.status == 3) {
            // What failed and how many times.
            const auto faults = report["devices"][0]["scanner_faults"];
            // The number comes from the report: a count of 3 has to appear as "3 wrong".
            EXPECT_NE(values["headline"].get<std::string>().find(std::to_string(faults["count"].get<int>()) + " wrong"),
                      std::string::npos)
                << values["headline"];
            EXPECT_NE(values["banner"].get<std::string>().find(faults["messages"][0].get<std::string>()),
                      std::string::npos)
                << values["banner"];
        }
        // A row a device, each linking to its section.
        if (test.overview) {
            // The sizes must agree first, because the loop uses one index for rows, sections and
            // report devices. That pairing holds as these devices all end alike, so the
            // worst-first order moves none of them.
            ASSERT_EQ(values["rows"].size(), report["devices"].size()) << values["rows"];
            for (std::size_t row = 0; row < values["rows"].size(); ++row) {
                const json& cells = values["rows"][row]["cells"];
                EXPECT_EQ(values["rows"][row]["href"], "#" + values["sections"][row].get<std::string>());
                EXPECT_EQ(cells[1], std::to_string(report["devices"][row]["run"]["frames_scanned"].get<int>()));
                // Stays 0 in the case with injected faults as well, so this column must not count
                // them.
                EXPECT_EQ(cells[3], "0");
            }
        } else {
            // A page about a single device has no overview rows.
            EXPECT_EQ(values["rows"], json::array());
        }
        // Every link to a file leads to it, from the page's folder.
        EXPECT_FALSE(values["files"].empty());
        for (const json& file : values["files"]) {
            const std::string href = file["href"];
            // No scheme in the address, so the link is relative and still works when the folder is
            // moved as a whole.
            EXPECT_EQ(href.find("://"), std::string::npos) << href;
            // The address is appended to the folder as it stands, so this also shows that it leads
            // there from where the page lies.
            EXPECT_TRUE(std::filesystem::is_regular_file(folder + href)) << href;
            EXPECT_EQ(std::filesystem::path(href).filename(), file["name"].get<std::string>());
        }
        if (test.evidence) {
            // The factor 2 is the --save-limit of this case, applied to each device: with three
            // devices there are 6 linked thumbnails.
            EXPECT_EQ(values["linked_thumbnails"], 2 * static_cast<int>(report["devices"].size()));
        }
        // Counts tick in whole frames; the time of day is at the axis ends.
        for (const json& tick : values["findings_ticks"])
            EXPECT_EQ(tick.get<std::string>().find('.'), std::string::npos) << values["findings_ticks"];
        // One label for each end of the time axis; the size is asserted before the first one is
        // read.
        ASSERT_EQ(values["clock"].size(), 2u);
        EXPECT_NE(values["clock"][0].get<std::string>().find(" UTC"), std::string::npos);
        ASSERT_FALSE(values["heat_scale"].empty());
        // The clean run has no injected faults, so its heat scale is not asked to mention them.
        if (report["devices"][0]["injected"]["frames"].get<int>() > 0) {
            EXPECT_NE(values["heat_scale"][0].get<std::string>().find("injected faults"), std::string::npos)
                << values["heat_scale"];
        }
    }
}

// The banner follows the report's data: how each device's run ended, its
// kind, the verdict's status, whichever states and statuses a report holds.
TEST(ReportPage, TheBannerSaysHowTheRunEndedAndWhatItTested) {
    // One short run supplies a real report, and each case then changes a copy of it. States that
    // are hard to bring about, or that the tool does not produce, are thus tested without a
    // browser or further runs.
    const std::string folder = scratch_folder("page_banner");
    const ToolRun run = run_tool({"stress", "--frames", "10", "--size", "64x40", "-q", "--json", folder + "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // An ordered document keeps its members in the order of the file, where the plain json type
    // would sort them by name. It is also the type report_html is given.
    const nlohmann::ordered_json original = nlohmann::ordered_json::parse(read_text(folder + "report.json"));
    struct Case {
        const char* name;
        // Edits the copy made for its case; an empty function leaves the report as the tool wrote
        // it.
        std::function<void(nlohmann::ordered_json&)> change;
        // Searched for in the raw HTML, from the class to the "<" after the headline. That last
        // character makes the match exact to the end: "No GPU errors<" does not match a longer
        // headline.
        const char* banner;  // the banner's class and headline, as the page writes them
    };
    // Builds a change for runs limited by time. The returned function copies both arguments, as it
    // is called long after ended has returned. With 3600 seconds planned, 12.2 elapsed seconds
    // read "12 s of 1 h" and 75 read "1 min 15 s of 1 h".
    const auto ended = [](const char* how, double seconds) {
        return [how, seconds](nlohmann::ordered_json& report) {
            report["settings"]["duration_seconds"] = 3600;
            report["devices"][0]["run"]["ended"] = how;
            report["devices"][0]["run"]["elapsed_seconds"] = seconds;
        };
    };
    const Case cases[] = {
        {"a CPU rasteriser only", [](auto&) {}, "verdict-no-gpu\" id=\"verdict\"><h1>No GPU tested: CPU rasterisers only<"},
        {"a GPU", [](auto& report) { report["devices"][0]["device"]["cpu_rasteriser"] = false; },
         "verdict-clean\" id=\"verdict\"><h1>No GPU errors<"},
        {"interrupted", ended("interrupted", 12.2), "verdict-incomplete\" id=\"verdict\"><h1>Interrupted after 12 s of 1 h<"},
        {"a device that hung", ended("hung", 75), "verdict-incomplete\" id=\"verdict\"><h1>The device hung after 1 min 15 s of 1 h<"},
        {"a device that hung, as the supervisor reports it: a GPU failure, timed when it was seen",
         [&](auto& report) {
             // The run's elapsed time is 2 seconds but its failure is timed at 62, and the banner
             // must say 1 min 2 s: the failure's own time goes before the elapsed time.
             ended("hung", 2)(report);
             // The same hang with status 1 gets the class for GPU errors in place of the one for
             // an incomplete run, while the headline keeps its wording.
             report["verdict"]["exit_status"] = 1;
             report["devices"][0]["verdict"]["exit_status"] = 1;
             report["devices"][0]["run"]["failure"] = {{"kind", "hung"}, {"frame", 20}, {"seconds", 62.0}};
         },
         "verdict-gpu-errors\" id=\"verdict\"><h1>The device hung after 1 min 2 s of 1 h<"},
        {"an end this page does not know", ended("eaten by a grue", 3600 * 2 + 60),
         "verdict-incomplete\" id=\"verdict\"><h1>Ended early (eaten by a grue) after 2 h 1 min of 1 h<"},
        {"interrupted in a run of frames",
         [](auto& report) {
             // No duration is set here, so progress is told in frames: the 10 scanned by the real
             // run, out of the 1000 written into the settings.
             report["devices"][0]["run"]["ended"] = "interrupted";
             report["settings"]["frames"] = 1000;
         },
         "verdict-incomplete\" id=\"verdict\"><h1>Interrupted after 10 of 1000 frames<"},
        {"status 4, incomplete",
         [](auto& report) {
             // Only the verdict of the whole run and the device's ending change; the planned
             // frames stay at 10, hence "10 of 10 frames".
             report["verdict"]["exit_status"] = 4;
             report["devices"][0]["run"]["ended"] = "lost";
         },
         "verdict-incomplete\" id=\"verdict\"><h1>The device was lost after 10 of 10 frames<"},
        {"a status this page does not know", [](auto& report) { report["verdict"]["exit_status"] = 9; },
         "verdict-not-tested\" id=\"verdict\"><h1>Not tested<"},
        {"a report of version 2",
         [](auto& report) {
             // A version 2 report is still accepted, so the page has to manage without the device
             // members removed on the next line.
             report["schema_version"] = 2;
             for (const char* key : {"id", "settings", "outputs", "start_error", "heat_map"}) report["devices"][0].erase(key);
         },
         "verdict-no-gpu\" id=\"verdict\"><h1>No GPU tested: CPU rasterisers only<"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh copy each time, so the changes of one case do not carry over into the next.
        nlohmann::ordered_json report = original;
        test.change(report);
        std::string error;
        const auto page = artifact_scan::report_html(report, {folder, {}}, error);
        ASSERT_TRUE(page) << error;
        // On failure, show 300 characters from the page's header, where the banner is, instead of
        // the whole page.
        EXPECT_NE(page->find(test.banner), std::string::npos) << page->substr(page->find("<header"), 300);
    }
}

void write_file(const std::string& path, const std::string& text) {
    // Binary mode writes the text byte for byte. An existing file is replaced, and the stream is
    // flushed and closed when the function returns.
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// The part of a page from a device section's opening tag to its end.
std::string section_html(const std::string& page, const std::string& id) {
    // The full opening tag is searched for with its closing quote, so device-1 does not match
    // device-10.
    const std::size_t start = page.find("<section class=\"device\" id=\"" + id + "\">");
    // Empty when the page has no such section; the caller asserts on that before it searches the
    // text.
    if (start == std::string::npos) return "";
    // Runs up to the first closing tag after the start, which is the section's own as long as
    // sections are not nested. The closing tag itself is left out.
    return page.substr(start, page.find("</section>", start) - start);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character after each find, so overlapping matches count too: "aa" is found
    // twice in "aaa". For the tags counted here that makes no difference.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Every way a device can fail, one device each in a report of them all:
// each section says what its failure means and where to look, with the
// commands to copy; the sections come worst first, as the verdicts rank;
// and every device without sensors says why it has none.
TEST(ReportPage, EachKindOfFailureSaysWhatToLookAtNext) {
    using Report = nlohmann::ordered_json;
    const std::string folder = scratch_folder("page_next_steps");
    const ToolRun run = run_tool({"stress", "--frames", "10", "--size", "64x40", "-q", "--json", folder + "report.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Report report = Report::parse(read_text(folder + "report.json"));
    // A fixed start in place of the real one, so the journalctl windows below can be written out
    // as plain text.
    report["host"]["started_utc"] = "2027-01-03T03:00:00Z";
    // With a log in the settings, the hints can name it in their grep commands; the path appears
    // there as written here.
    report["settings"]["log"] = "host.log";
    report["verdict"] = {{"exit_status", 3}, {"result", "mixed"}};
    // The pattern for each device below. The next two assertions pin down what the cases count on:
    // it is a CPU rasteriser and has no sensors.
    const Report clean = report["devices"][0];
    ASSERT_EQ(clean["device"]["cpu_rasteriser"], true);
    ASSERT_EQ(clean["sensors"], Report::array());

    const auto status = [](Report& device, int exit_status) { device["verdict"]["exit_status"] = exit_status; };
    // Makes the change for a device whose run broke off, with status 1 whatever the kind. The
    // inner function copies what it uses, because it is called after this one has returned. With
    // starting set, the hint must speak of the time before the first frame and not of frame 7.
    const auto failed = [&](const char* kind, const char* detail, bool starting) {
        return [=](Report& device) {
            status(device, 1);
            device["run"]["ended"] = kind;
            device["run"]["failure"] = {{"kind", kind},          {"frame", 7},
                                        {"seconds", 3.5},        {"starting", starting},
                                        {"teardown", false},     {"detail", detail},
                                        {"detected_utc", "2027-01-03T03:14:18.797Z"},
                                        {"last_frame_seconds", 1.5},
                                        {"last_frame_utc", "2027-01-03T03:14:16.796Z"}};
        };
    };
    // Worked out from the two times above: the last frame at 03:14:16.796 goes down to :16 and
    // less 5 gives :11, and the detection at 03:14:18.797 goes up to :19 and 5 more gives :24.
    const std::string failure_window =
        R"(journalctl -k --since "2027-01-03 03:14:11 UTC" --until "2027-01-03 03:14:24 UTC")";
    struct Case {
        const char* name;
        std::function<void(Report&)> change;
        // Counted from 0, as the number of sections that come before it on the page.
        std::size_t place;  // where on the page its section comes, worst first
        const char* lead;   // part of its first step
        // The number of list items in its hint; 0 means that the section must have no hint at all.
        std::size_t steps;
        // Written as a reader would type them; the check below escapes them the way the page does.
        std::vector<std::string> commands;  // every command it gives, in order
    };
    // The position in this array becomes the device's identifier, dev0 onwards, and the number in
    // its section's id. A case put in between therefore shifts the names in the commands after it,
    // and the fixed indices 8 and 9 further down.
    const Case cases[] = {
        {"wrong pixels",
         [&](Report& device) {
             status(device, 1);
             device["gpu_errors"]["frames"] = 2;
             device["gpu_errors"]["first"] = {{"frame", 4}, {"x", 3}, {"y", 1}};
             // Together with the error count on the next line, this marks the run's first interval
             // as the one to look at. The window runs from 5 seconds before the start, 02:59:55,
             // to half a second after it, rounded up to 03:00:01 and widened to 03:00:06.
             device["intervals"][0]["end_seconds"] = 0.5;
             device["intervals"][0]["gpu_error_frames"] = 2;
         },
         5, "wrong pixels in 2 frames, first in frame 4 at (3, 1)", 5,
         {"grep -F -- 'dev0' host.log",
          R"(journalctl -k --since "2027-01-03 02:59:55 UTC" --until "2027-01-03 03:00:06 UTC")"}},
        {"hung", failed("hung", "no frame for 2 s", false), 1, "It hung in frame 7 (no frame for 2 s)", 4,
         {"grep -F -- 'dev1' host.log", failure_window}},
        {"crashed", failed("crashed", "SIGSEGV", false), 2, "Its process died in frame 7 (SIGSEGV)", 4,
         {"grep -F -- 'dev2' host.log", failure_window}},
        {"lost", failed("lost", "VK_ERROR_DEVICE_LOST", false), 3,
         "reported the device or its context lost in frame 7 (VK_ERROR_DEVICE_LOST)", 4,
         {"grep -F -- 'dev3' host.log", failure_window}},
        {"start failed: hung making its context", failed("hung", "no answer for 2 s", true), 4,
         "It hung while starting, before its first frame", 4, {"grep -F -- 'dev4' host.log", failure_window}},
        {"not tested",
         [&](Report& device) {
             // A device that did not start has drawn nothing, so there is no moment to search the
             // kernel log for. Its commands are the list of devices and the log.
             status(device, 2);
             device["start_error"] = "no OpenGL device 3 on this machine";
         },
         7, "It could not be set up: no OpenGL device 3 on this machine", 2,
         {"artifact-scan devices", "grep -F -- 'dev5' host.log"}},
        {"incomplete",
         [&](Report& device) {
             status(device, 4);
             device["run"]["ended"] = "interrupted";
             // The hint names the signal. An interrupted run calls for no search, so no command is
             // expected.
             device["run"]["signal"] = "SIGINT";
         },
         8, "The run was stopped by SIGINT before its end", 1, {}},
        {"an output that could not be written",
         [&](Report& device) {
             // The device's status is left as the clean run had it, yet its section must still
             // come before those of the devices that simply finished.
             device["run"]["ended"] = "write failed";
             device["run"]["write_error"] = "frames/x.png: No space left on device";
         },
         9, "An output could not be written (frames/x.png: No space left on device)", 1, {}},
        {"a miscounting plug-in",
         [&](Report& device) {
             // Status 3 puts this section first, ahead of the GPU failures: when the scanner
             // counts wrongly, its other findings cannot be relied on. The lead quotes the first
             // message.
             status(device, 3);
             device["scanner_faults"]["count"] = 3;
             device["scanner_faults"]["messages"] = {"sync: frame 4 has 5 artifacts, 4 expected"};
         },
         0, "reported other counts than the frames held (first: sync: frame 4 has 5 artifacts, 4 expected)", 2,
         {"grep -F -- 'dev8' host.log"}},
        {"a clean frame that failed its checks", [&](Report& device) { status(device, 1); }, 6,
         "Its clean frame failed its checks", 4,
         {"grep -F -- 'dev9' host.log",
          R"(journalctl -k --since "2027-01-03 02:59:55 UTC" --until "2027-01-03 03:00:06 UTC")"}},
        {"no GPU tested", [](Report&) {}, 10, "A CPU rasteriser drew its frames, so no GPU was tested", 1,
         {"artifact-scan devices"}},
        {"a GPU that passed", [](Report& device) { device["device"]["cpu_rasteriser"] = false; }, 11, "", 0, {}},
    };
    report["devices"] = Report::array();
    for (const Case& test : cases) {
        Report device = clean;
        // The size before the push is the index this device is about to get, so the identifier and
        // the section number agree.
        device["id"] = "dev" + std::to_string(report["devices"].size());
        test.change(device);
        report["devices"].push_back(device);
    }
    // The clean frame row's interval is the report's own; its window is the run's first interval.
    report["devices"][9]["intervals"][0]["end_seconds"] = 0.5;
    std::string error;
    const auto page = artifact_scan::report_html(report, {folder, {}}, error);
    ASSERT_TRUE(page) << error;
    // The checks on the text use the string, but the browser needs the page as a file.
    write_file(folder + "page.html", *page);

    // Where each section starts in the page, in the order of the report. Comparing these positions
    // gives the order in which a reader meets the sections.
    std::vector<std::size_t> order;
    for (std::size_t index = 0; index < std::size(cases); ++index)
        order.push_back(page->find("<section class=\"device\" id=\"device-" + std::to_string(index) + "\">"));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& test = cases[index];
        SCOPED_TRACE(test.name);
        const std::string id = "device-" + std::to_string(index);
        const std::string section = section_html(*page, id);
        ASSERT_FALSE(section.empty());
        // Counts the sections that start earlier. The worst has none before it and so gets place
        // 0, and the passing GPU has the other eleven before it.
        const std::size_t before =
            static_cast<std::size_t>(std::count_if(order.begin(), order.end(), [&](std::size_t at) { return at < order[index]; }));
        EXPECT_EQ(before, test.place) << "its place on the page";
        EXPECT_NE(section.find("<p class=\"note sensors-missing\">no sensor charts: "), std::string::npos);
        const std::size_t steps_at = section.find("<div class=\"next-steps\" id=\"" + id + "-next\">");
        if (test.steps == 0) {
            EXPECT_EQ(steps_at, std::string::npos) << "a pass needs no next steps";
            continue;
        }
        ASSERT_NE(steps_at, std::string::npos);
        // Cut at the first closing div, so the counts below cover the hint alone and not lists
        // elsewhere in the section.
        const std::string steps = section.substr(steps_at, section.find("</div>", steps_at) - steps_at);
        EXPECT_LT(steps_at, section.find("<dl>")) << "before the facts";
        EXPECT_EQ(count_of(steps, "<li>"), test.steps) << steps;
        EXPECT_NE(steps.find(test.lead), std::string::npos) << steps;
        std::vector<std::string> commands;
        // Takes the text between the tags as it stands in the HTML, with its entities still in
        // place.
        static const std::regex code("<code>([^<]*)</code>");
        // A default-made iterator marks the end. The matches point into steps, which has to
        // outlive the loop.
        for (auto match = std::sregex_iterator(steps.begin(), steps.end(), code); match != std::sregex_iterator(); ++match)
            commands.push_back((*match)[1]);
        std::vector<std::string> expected;
        for (const std::string& command : test.commands) {
            // Within this loop the name hides the shell helper quoted above. Both kinds of
            // quotation mark are turned into entities, so 'dev0' is expected as &#39;dev0&#39;;
            // the commands hold no other character that needs it.
            std::string quoted;
            for (const char c : command) quoted += c == '"' ? "&quot;" : c == '\'' ? "&#39;" : std::string(1, c);
            expected.push_back(quoted);
        }
        // Compares the whole lists, so a missing, extra or misplaced command fails.
        EXPECT_EQ(commands, expected) << steps;
    }

    // In the browser: the banner leads to the worst, and each hint is there
    // to read where the section opens.
    OPEN_IN_BROWSER(view, folder + "page.html", folder + "screenshot.png",
                    std::vector<std::string>{
                        "jump=document.querySelector('#verdict .jump a').getAttribute('href')",
                        "hints=[...document.querySelectorAll('section.device')].map(s => { const n = "
                        "s.querySelector('.next-steps'); return n ? {id: s.id, shown: n.offsetHeight > 0, items: "
                        "n.querySelectorAll('li').length} : {id: s.id}; })"});
    const json& values = view.result["values"];
    EXPECT_EQ(view.result["console_errors"], json::array());
    // Device 8 is the miscounting plug-in, the one with place 0 above.
    EXPECT_EQ(values["jump"], "#device-8");
    ASSERT_EQ(values["hints"].size(), std::size(cases));
    for (const json& hint : values["hints"]) {
        // Drops the 7 characters of "device-", so device-10 gives 10. The sections arrive in page
        // order, which is why the case is found by number and not by position.
        const std::size_t index = std::stoul(hint["id"].get<std::string>().substr(7));
        SCOPED_TRACE(cases[index].name);
        if (cases[index].steps == 0) {
            // Where a section has no hint the script returns only its id.
            EXPECT_FALSE(hint.contains("items"));
            continue;
        }
        // A hint can be in the document and still be hidden; it counts as shown only if it takes
        // up height.
        EXPECT_TRUE(hint["shown"].get<bool>());
        EXPECT_EQ(hint["items"], cases[index].steps);
    }
}

// The page made during the run and the one made later from the saved JSON have to be equal byte
// for byte. So everything on the page must come from the report and the files beside it, with
// nothing such as the time of writing added.
TEST(ReportPage, ASavedReportGivesTheSamePage) {
    const PageRun run = run_with_page("page_again");
    ASSERT_EQ(run.status, 1);
    // Written into the same folder as the first page, so the relative links come out alike.
    const ToolRun again = run_tool({"report", run.report, "--html", run.folder + "again.html"});
    // The report command's status tells whether the page was made, so it is 0 although the run it
    // describes ended with 1.
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_text(run.folder + "again.html"), read_text(run.page));
    // From another folder, the pictures are found beside the report.
    const ToolRun elsewhere = run_tool({"report", run.report, "--html", "-"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(elsewhere.out, read_text(run.page));
}

// Each case hands the report command an input or a set of options it must turn down, and names a
// part of the message that tells the reader why.
TEST(ReportPage, WhatIsNoReportIsOneLineAndStatusTwo) {
    const std::string folder = scratch_folder("page_refused");
    // Returns the path, so a case can create its input file right inside its argument list. The
    // files all exist before the first command is run.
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
    // Shared by three cases. In two of them the expected message is about the options and not the
    // old version, so those faults must be reported ahead of it.
    const std::string report = write("old.json", R"({"schema_version": 1, "devices": []})");
    // The cut report has an accepted version number but an empty device, so the version alone does
    // not make a document a report.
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
    // Five of the cases name this file as their page. It must not exist even as an empty or
    // half-written file, so nothing may be created before the input has been accepted.
    EXPECT_FALSE(std::filesystem::exists(folder + "p.html"));
}

}  // namespace
}  // namespace tool_test
