// SPDX-License-Identifier: MIT
// Names from drivers, hosts and reports are someone else's text: escape
// sequences, line breaks, bidi overrides and bytes that are not UTF-8 reach
// no terminal, log, metrics file, report or page as they are.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/stress_command.h"
#include "common/plugin_loader.h"
#include "common/safe_text.h"
#include "misbehaving_backend.h"
#include "scene/stress_scene.h"
#include "schema_check.h"
#include "outputs/metrics_file.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

// A forged log record, a colour, a window title, a bell, a screen clear,
// a right-to-left override and a byte of Latin-1.
const std::string hostile_name =
    "G\xe4pu\n[info] *** Artifact found at position: [1 ; 1]\r\x1b[31mRED\x1b[0m\x1b]0;pwned\x07\x1b[2J\xe2\x80\xae"
    "txt.exe";

// Whether `text` holds anything a terminal would obey or a reader be fooled by.
bool raw_controls(const std::string& text, bool lines_allowed) {
    for (const char character : text)
        if ((static_cast<unsigned char>(character) < 0x20 && !(lines_allowed && character == '\n')) ||
            character == '\x7f')
            return true;
    return text.find("\xe2\x80\xae") != std::string::npos;
}

TEST(SafeText, ControlsBidiAndBrokenUtf8AreEscapedAndTheRestKept) {
    const struct {
        const char* name;
        std::string text;
        std::string printable;
        std::string utf8;
    } cases[] = {
        {"plain text", "opengl:0 GPU (1.0)", "opengl:0 GPU (1.0)", "opengl:0 GPU (1.0)"},
        {"other scripts", "G\xc3\xa4pu \xe2\x9c\x93 \xe6\x97\xa5", "G\xc3\xa4pu \xe2\x9c\x93 \xe6\x97\xa5",
         "G\xc3\xa4pu \xe2\x9c\x93 \xe6\x97\xa5"},
        {"line breaks and tabs", "a\nb\r\tc", "a\\x0ab\\x0d\\x09c", "a\nb\r\tc"},
        {"escape and bell", "\x1b[2J\x07", "\\x1b[2J\\x07", "\x1b[2J\x07"},
        {"delete and a C1 CSI", "\x7f\xc2\x9b", "\\x7f\\u009b", "\x7f\xc2\x9b"},
        {"bidi overrides and isolates", "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xaa", "a\\u202eb\\u2066c\\u202a",
         "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xaa"},
        {"a line separator", "a\xe2\x80\xa8" "b", "a\\u2028b", "a\xe2\x80\xa8" "b"},
        {"a Latin-1 byte", "G\xe4pu", "G\\xe4pu", "G\xef\xbf\xbdpu"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"a sequence cut short", "ok\xe2\x80", "ok\\xe2\\x80", "ok\xef\xbf\xbd\xef\xbf\xbd"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(artifact_scan::printable_line(test.text), test.printable);
        EXPECT_EQ(artifact_scan::valid_utf8(test.text), test.utf8);
    }
}

// A stress run in process on a device whose driver reports the hostile
// name; every output it writes is read back.
TEST(HostileNames, ADeviceNameReachesEveryOutputEscapedOrValid) {
    const std::string folder = scratch_folder("hostile_names");
    artifact_scan::DeviceSource source;
    source.list = [] {
        artifact_scan::DeviceList list;
        kiv::DeviceInfo info;
        info.api = "test";
        info.name = hostile_name;
        info.cpu_rasteriser = true;
        list.devices.push_back({"test:0", "test", info, {}});
        return list;
    };
    source.make = [](const std::string&, unsigned width, unsigned height, std::string&) {
        auto backend = std::make_unique<MisbehavingBackend>(width, height, std::vector<Corruption>{});
        backend->report_name(hostile_name);
        artifact_scan::RenderSetup setup;
        setup.renderer = std::make_unique<kiv::Renderer>(std::move(backend));
        setup.scene = artifact_scan::make_stress_scene(setup.renderer->backend(), width, height);
        return std::optional<artifact_scan::RenderSetup>(std::move(setup));
    };
    artifact_scan::StressSettings settings;
    settings.devices = {"test:0"};
    settings.width = 16;
    settings.height = 8;
    settings.frames = 4;
    settings.fault_rate = 0;
    settings.json_path = folder + "report.json";
    settings.log_path = folder + "host.log";
    settings.prometheus_path = folder + "artifact-scan.prom";
    settings.html_path = folder + "page.html";
    settings.plugin_path = artifact_scan::default_plugin_path();
    const artifact_scan::StopRequest no_stop;
    testing::internal::CaptureStdout();
    const int status = artifact_scan::run_stress_command(settings, source, no_stop);
    const std::string summary = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << summary;

    EXPECT_FALSE(raw_controls(summary, true)) << summary;
    // The device's process hands its name over as JSON, whose invalid bytes
    // arrive replaced: valid text, escaped where it has control characters.
    EXPECT_NE(summary.find("G\xef\xbf\xbdpu\\x0a[info] *** Artifact found"), std::string::npos) << summary;
    const std::string log = read_text(settings.log_path);
    EXPECT_FALSE(raw_controls(log, true)) << log;
    for (const std::string& line : lines_of(log))
        EXPECT_NE(line.rfind("[info] *** Artifact", 0), 0u) << "a forged record: " << line;
    EXPECT_NE(log.find("\\x0a[info] *** Artifact"), std::string::npos) << log;
    const std::string metrics = read_text(settings.prometheus_path);
    // Its labels as the terminal shows the name, in the format's escapes.
    EXPECT_FALSE(raw_controls(metrics, true)) << metrics;
    EXPECT_NE(metrics.find("G\xef\xbf\xbdpu\\\\x0a[info]"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\\\\u202etxt.exe"), std::string::npos) << metrics;
    expect_promtool_accepts(settings.prometheus_path);
    const json report = json::parse(read_text(settings.json_path));
    EXPECT_EQ(report["devices"][0]["device"]["name"].get<std::string>().substr(0, 6), "G\xef\xbf\xbdpu");
    const std::string page = read_text(settings.html_path);
    EXPECT_FALSE(raw_controls(page, true));
    EXPECT_NE(page.find("\\x1b[31mRED"), std::string::npos);
}

TEST(HostileNames, AHostNameThatIsNotUtf8KeepsTheMetricsFileValid) {
    artifact_scan::DeviceMetrics device;
    device.id = "opengl:0";
    device.device.name = hostile_name;
    const std::string file = scratch_folder("hostile_host_metrics") + "artifact-scan.prom";
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(artifact_scan::metrics_text("n\xf6" "de-7\x1b[2J", 1749999000, {device}).c_str(), out);
    std::fclose(out);
    EXPECT_NE(read_text(file).find("host=\"n\\\\xf6de-7\\\\x1b[2J\""), std::string::npos) << read_text(file);
    expect_promtool_accepts(file);
}

}  // namespace
}  // namespace tool_test
