// The HTML page of a run, looked at the way its reader looks at it: opened
// from a file in a real browser (Debian's headless Chromium), offline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "fake_sysfs.h"
#include "misbehaving_backend.h"
#include "png/png_reader.h"
#include "scene/stress_scene.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// What the browser showed of a page: see browser_probe.py.
struct BrowserView {
    bool opened = false;
    std::string skipped;  // why, when no browser could be run
    json result;
};

// `text` as one word for the shell.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

BrowserView open_in_browser(const std::string& page, const std::string& screenshot,
                            const std::vector<std::string>& expressions) {
    const std::string output = page + ".probe.json";
    std::string command = quoted(PYTHON3_EXECUTABLE) + " " + quoted(BROWSER_PROBE) + " " + quoted(page) + " " +
                          quoted(screenshot);
    for (const std::string& expression : expressions) command += " " + quoted(expression);
    command += " >" + quoted(output) + " 2>" + quoted(output + ".err");
    BrowserView view;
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
    int status = -1;
    std::string folder;
    std::string page;
    std::string report;
};

// A run on a GPU with sensors (a software renderer posing as card1 of a fake
// sysfs) that draws two frames wrong, with injected faults besides.
PageRun run_with_page(const std::string& name) {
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
    settings.seed = 5;
    settings.quiet = true;
    settings.json_path = run.folder + "report.json";
    settings.heatmap_path = run.folder + "heat.png";
    settings.save_frames_folder = run.folder + "frames";
    settings.html_path = run.folder + "page.html";
    settings.system_root = fake_gpu_sysfs(name + "_sysfs").string();
    const std::vector<Corruption> corruptions{{Corruption::Kind::draw, 9, 0, 70}, {Corruption::Kind::draw, 33, 0, 2000}};
    artifact_scan::DeviceSource devices;
    devices.make = [corruptions](const std::string&, unsigned width, unsigned height, std::string&) {
        auto backend = std::make_unique<MisbehavingBackend>(width, height, corruptions);
        backend->report_drm_device("/dev/dri/card1");
        artifact_scan::RenderSetup setup;
        setup.renderer = std::make_unique<kiv::Renderer>(std::move(backend));
        setup.scene = artifact_scan::make_stress_scene(setup.renderer->backend(), width, height);
        return std::optional<artifact_scan::RenderSetup>(std::move(setup));
    };
    const artifact_scan::StopRequest no_stop;
    testing::internal::CaptureStdout();
    run.status = artifact_scan::run_stress_command(settings, devices, no_stop);
    testing::internal::GetCapturedStdout();
    run.page = settings.html_path;
    run.report = settings.json_path;
    return run;
}

TEST(ReportPage, OpensOfflineWithTheVerdictTheDeviceEveryChartAndThePictures) {
    const PageRun run = run_with_page("page_in_browser");
    ASSERT_EQ(run.status, 1) << read_text(run.report);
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
        const std::string text = url.get<std::string>();
        EXPECT_TRUE(text.rfind("data:", 0) == 0 || text == "file://" + run.page) << text;
    }
    const json& values = result["values"];
    EXPECT_NE(values["verdict"].get<std::string>().find("GPU errors"), std::string::npos) << values["verdict"];
    EXPECT_NE(values["device"].get<std::string>().find("misbehaving kiv_x32 software rasteriser"), std::string::npos)
        << values["device"];
    EXPECT_EQ(values["charts"], (json{"chart-frame-rate-0", "chart-findings-0", "chart-temperature-0",
                                      "chart-power-0", "chart-clock-0", "chart-fan-0"}));
    EXPECT_EQ(values["drawn"], 6) << "every chart has its lines or bars";
    EXPECT_EQ(values["sensor_lines"], 3) << "edge, junction and the third temperature";
    // The heat map and the two wrong frames kept as evidence.
    EXPECT_EQ(values["pictures"], 3);

    std::string error;
    const auto screenshot = artifact_scan::load_png(result["screenshot"].get<std::string>(), {}, error);
    ASSERT_TRUE(screenshot) << error;
    std::set<std::uint32_t> colours;
    for (const kiv::vec4u8 pixel : screenshot->pixels)
        colours.insert(std::uint32_t{pixel.x} << 16 | std::uint32_t{pixel.y} << 8 | pixel.z);
    EXPECT_GT(colours.size(), 50u) << "a blank or one-colour screenshot";
}

TEST(ReportPage, ASavedReportGivesTheSamePage) {
    const PageRun run = run_with_page("page_again");
    ASSERT_EQ(run.status, 1);
    const ToolRun again = run_tool({"report", run.report, "--html", run.folder + "again.html"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_text(run.folder + "again.html"), read_text(run.page));
    // From another folder, the pictures are found beside the report.
    const ToolRun elsewhere = run_tool({"report", run.report, "--html", "-"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(elsewhere.out, read_text(run.page));
}

TEST(ReportPage, WhatIsNoReportIsOneLineAndStatusTwo) {
    const std::string folder = scratch_folder("page_refused");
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
    const std::string report = write("old.json", R"({"schema_version": 1, "devices": []})");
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
    EXPECT_FALSE(std::filesystem::exists(folder + "p.html"));
}

}  // namespace
}  // namespace tool_test
