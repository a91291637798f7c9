// SPDX-License-Identifier: MIT
// Why a device has no sensors, as the report, the summary and the page say
// it, and saved reports from before the reason was written, read again.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "fake_sysfs.h"
#include "misbehaving_backend.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// tool can read it right after. Binary mode keeps line ends as given.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The opening tag alone, so that it serves both ways: its absence means no note at all, and with a
// reason and the closing tag appended it pins the note's whole text.
constexpr const char* page_note = "<p class=\"note sensors-missing\">";

struct SensorRun {
    // A status no successful run gives, so a run that was never filled in cannot pass the check
    // for 0.
    int status = -1;
    std::string summary;
    json report;
    std::string page;
};

// A clean run of 12 frames on a misbehaving renderer that poses as a GPU
// behind `drm_device` of a fake sysfs with NVIDIA's card2 in it.
SensorRun gpu_run(const std::string& name, const std::string& drm_device, const char* nvml_library) {
    // The name goes into both the output folder and the fake sysfs, which keeps the cases from
    // reading each other's files.
    const std::string folder = scratch_folder("sensors_missing_" + name);
    artifact_scan::StressSettings settings;
    settings.plugin_path = artifact_scan::default_plugin_path();
    settings.width = 32;
    settings.height = 16;
    settings.frames = 12;
    settings.interval_seconds = 0.1;
    settings.quiet = true;
    settings.json_path = folder + "report.json";
    settings.html_path = folder + "page.html";
    settings.system_root = fake_nvidia_gpu_sysfs("sensors_missing_sysfs_" + name).string();
    settings.nvml_library = nvml_library;
    // The empty first argument asks for no misbehaviour, so the verdict and the exit status stay
    // those of a clean run and only the sensors vary between cases.
    const artifact_scan::DeviceSource devices = misbehaving_devices({}, drm_device);
    const artifact_scan::StopRequest no_stop;
    SensorRun run;
    // The command runs inside the test process, so its summary has to be captured from this
    // process's stdout. The capture must be ended before the next one begins, which is why nothing
    // between the two calls can return early.
    testing::internal::CaptureStdout();
    run.status = artifact_scan::run_stress_command(settings, devices, no_stop);
    run.summary = testing::internal::GetCapturedStdout();
    run.report = json::parse(read_text(settings.json_path));
    run.page = read_text(settings.html_path);
    return run;
}

// The real executable on the software renderer.
SensorRun software_run() {
    const std::string folder = scratch_folder("sensors_missing_software");
    // Size, frame count and interval match those of gpu_run, so the same checks hold for both
    // kinds of run.
    const ToolRun tool = run_tool({"stress", "--renderer", "software", "--size", "32x16", "--frames", "12",
                                   "--interval", "0.1", "-q", "--json", folder + "report.json", "--html",
                                   folder + "page.html"});
    return {tool.status, tool.out, json::parse(read_text(folder + "report.json")), read_text(folder + "page.html")};
}

// The summary's line on the device's sensors, or empty.
std::string sensors_line(const std::string& summary) {
    // The space after the word belongs to the prefix, so a longer word that begins the same way
    // does not match. The first matching line is returned.
    for (const std::string& line : lines_of(summary))
        if (line.rfind("  sensors ", 0) == 0) return line;
    return "";
}

TEST(SensorsMissing, TheReportTheSummaryAndThePageSayWhyADeviceHasNone) {
    const std::string no_library = "/nonexistent/libnvidia-ml.so.1";
    struct Case {
        const char* name;
        // A function rather than a finished run: each run starts only inside the loop, where the
        // trace names its case.
        std::function<SensorRun()> run;
        const char* verdict;       // the device's verdict starts so
        std::size_t sensors;       // how many the report lists
        std::string missing;       // the report's reason; empty for null
    };
    // The fake cards differ in what can be asked about them. card1 has hwmon sensors, card2 has
    // none but has a PCI address to look up in NVML, and card0 has neither. An NVML that loads but
    // fails to start gives a different reason from one whose library is missing, because only the
    // latter is known before any reading is tried.
    const Case cases[] = {
        {"a GPU with hwmon sensors", [] { return gpu_run("hwmon", "/dev/dri/card1", FAKE_NVML_ANSWERS); },
         "no GPU errors", 6, ""},
        {"a GPU NVML reads", [] { return gpu_run("nvml", "/dev/dri/card2", FAKE_NVML_ANSWERS); }, "no GPU errors", 6,
         ""},
        {"a GPU without hwmon sensors where NVIDIA's library is missing",
         [&] { return gpu_run("no_library", "/dev/dri/card2", no_library.c_str()); }, "no GPU errors", 0,
         "no hwmon sensors for /dev/dri/card2, and no NVML library (" + no_library + ") to ask about 0000:65:00.0"},
        {"a GPU without hwmon sensors that is not on PCI",
         [] { return gpu_run("not_on_pci", "/dev/dri/card0", FAKE_NVML_ANSWERS); }, "no GPU errors", 0,
         "no hwmon sensors for /dev/dri/card0, and no PCI address to find it by in NVML"},
        {"a GPU whose NVML fails to start", [] { return gpu_run("nvml_fails", "/dev/dri/card2", FAKE_NVML_FAILS); },
         "no GPU errors", 0, "no sensor reading came back during the run"},
        {"the software renderer", software_run, "no GPU tested", 0, "the software renderer has no sensors"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const SensorRun run = test.run();
        ASSERT_EQ(run.status, 0) << run.summary;
        const json& device = run.report["devices"][0];
        EXPECT_EQ(device["verdict"]["exit_status"], 0);
        // Only the start of the verdict is compared, so further wording after it does not matter
        // here.
        EXPECT_EQ(device["verdict"]["result"].get<std::string>().rfind(test.verdict, 0), 0u) << device["verdict"];
        EXPECT_EQ(device["run"]["frames_scanned"], 12);
        EXPECT_EQ(device["sensors"].size(), test.sensors) << device["sensors"];
        // This has to stop the test when the key is absent, since indexing a const json object
        // with a missing key is undefined. It also sets the rule that a device with sensors has
        // the key too, with null as its value.
        ASSERT_TRUE(device.contains("sensors_missing"));
        if (test.missing.empty()) {
            EXPECT_TRUE(device["sensors_missing"].is_null()) << device["sensors_missing"];
            EXPECT_EQ(sensors_line(run.summary), "") << run.summary;
            EXPECT_EQ(run.page.find(page_note), std::string::npos);
            // The page shows either the temperature chart or the note, never both; the other
            // branch checks the reverse. The 0 at the end belongs to the first device.
            EXPECT_NE(run.page.find("id=\"chart-temperature-0\""), std::string::npos);
        } else {
            EXPECT_EQ(device["sensors_missing"], test.missing);
            // The whole line is compared, padding included, and the reason must be word for word
            // the one in the report and on the page.
            EXPECT_EQ(sensors_line(run.summary), "  sensors                 none: " + test.missing) << run.summary;
            EXPECT_NE(run.page.find(std::string(page_note) + "no sensor charts: " + test.missing + "</p>"),
                      std::string::npos);
            EXPECT_EQ(run.page.find("id=\"chart-temperature-0\""), std::string::npos);
        }
    }
}

// `report` on a saved report whose reason is missing (written before it
// was), hostile or of the wrong type.
TEST(SensorsMissing, ReportReadsTheReasonOnlyWhereASavedReportHasOne) {
    // One real run supplies the report for all the cases, so each differs from a report the tool
    // wrote itself only in its edit.
    const SensorRun saved = software_run();
    ASSERT_EQ(saved.status, 0) << saved.summary;
    struct Case {
        const char* name;
        std::function<void(json& device)> edit;
        int status;
        std::string note;   // what the page says, or empty for nothing
        std::string error;  // the one line on stderr where refused
    };
    // An absent key and a wrong type are treated differently: without the key the report is still
    // read and the page says that no reason was given, while a number in its place gets the report
    // refused with status 2. Null together with a listed sensor gives no note.
    const Case cases[] = {
        {"a report from before the reason", [](json& device) { device.erase("sensors_missing"); }, 0,
         "no sensor charts: no sensor reading is in the report, which does not say why (its tool predates the reason)",
         ""},
        {"a device with sensors",
         [](json& device) {
             device["sensors_missing"] = nullptr;
             device["sensors"] = json::array({{{"id", "temp1"}, {"label", "edge"}, {"unit", "C"}}});
         },
         0, "", ""},
        {"a reason with markup in it",
         [](json& device) { device["sensors_missing"] = "<script>alert(1)</script> & \"so\""; }, 0,
         "no sensor charts: &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;so&quot;", ""},
        {"a reason that is not text", [](json& device) { device["sensors_missing"] = 7; }, 2, "",
         "devices[0].sensors_missing: not a string or null"},
    };
    int index = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cases' names contain spaces, so the folders are numbered instead.
        const std::string folder = scratch_folder("sensors_missing_read_" + std::to_string(index++));
        // A fresh copy for each case, so an erased or replaced key does not carry over into the
        // next one.
        json report = saved.report;
        test.edit(report["devices"][0]);
        write_text(folder + "report.json", report.dump(2));
        const ToolRun run = run_tool({"report", folder + "report.json", "--html", folder + "page.html"});
        ASSERT_EQ(run.status, test.status) << run.err;
        if (!test.error.empty()) {
            // A refused report has no page to look at, so the loop goes on to the next case after
            // checking the error.
            expect_refused(run, test.error);
            continue;
        }
        EXPECT_EQ(run.err, "");
        const std::string page = read_text(folder + "page.html");
        EXPECT_NE(page.find("id=\"chart-frame-rate-0\""), std::string::npos) << "the page of the run, whole";
        // This covers more than the case with markup: no page may hold a bare script tag, so one
        // that came through from the reason unescaped would show up here.
        EXPECT_EQ(page.find("<script>"), std::string::npos);
        if (test.note.empty()) {
            EXPECT_EQ(page.find(page_note), std::string::npos);
            // The words are searched for without their tag as well, which catches a note written
            // with different markup.
            EXPECT_EQ(page.find("no sensor charts"), std::string::npos);
        } else {
            EXPECT_NE(page.find(std::string(page_note) + test.note + "</p>"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tool_test
