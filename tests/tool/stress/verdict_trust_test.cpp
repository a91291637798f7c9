// SPDX-License-Identifier: MIT
// What an operator signs a GPU off on, through the real tool: a CPU rasteriser
// never passes as a GPU, --device all that finds no GPU is no pass, and every
// figure the summary, the report, the metrics and the page show is true, for
// a device that hangs too.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "schema_check.h"
#include "scoped_environment.h"
#include "tool_runner.h"

namespace tool_test {
namespace {

using nlohmann::json;

constexpr unsigned width = 64;
constexpr unsigned height = 32;
constexpr int frames = 30;

// What a row's run must come to; some depend on whether this machine has a
// GPU or only Mesa's CPU rasterisers (as CI does).
enum class Expect {
    self_test,        // the software renderer: 0, it tested the tool
    named_renderer,   // a GPU renderer named: 0, "no GPU tested" where it lands on llvmpipe
    every_device,     // --device all: 2 where no device is a GPU
    hangs,            // one device hangs: 1, the hung device's own counts
};

struct TrustCase {
    const char* name;
    std::vector<std::string> arguments;
    Expect expect;
    const char* result = nullptr;  // the whole result line, where the machine does not change it
    const char* gpu = nullptr;     // the GPU renderer the row needs (llvmpipe or lavapipe will do)
    const char* fault = nullptr;   // KIV_FAULT_SHIM
    const char* hung = nullptr;    // the id of the device that hangs
};

void PrintTo(const TrustCase& test, std::ostream* out) { *out << test.name; }

class VerdictTrust : public testing::TestWithParam<TrustCase> {};

std::string result_line(const std::string& summary) {
    for (const std::string& line : lines_of(summary))
        if (line.rfind("result: ", 0) == 0) return line;
    return "";
}

// Each device's "throughput F frames/s, M megapixels/s" of the summary.
std::vector<std::pair<double, double>> throughputs(const std::string& summary) {
    static const std::regex throughput(R"(throughput +([0-9.]+) frames/s, ([0-9.]+) megapixels/s)");
    std::vector<std::pair<double, double>> found;
    for (auto match = std::sregex_iterator(summary.begin(), summary.end(), throughput); match != std::sregex_iterator();
         ++match)
        found.emplace_back(std::stod((*match)[1]), std::stod((*match)[2]));
    return found;
}

std::string ids_of(const json& devices) {
    std::string ids;
    for (const json& device : devices) ids += (ids.empty() ? "" : ", ") + device["id"].get<std::string>();
    return ids;
}

TEST_P(VerdictTrust, SaysWhatWasTestedWithTrueFigures) {
    const TrustCase& test = GetParam();
    if (test.fault != nullptr) {
#ifndef FAULT_SHIM
        GTEST_SKIP() << "the fault shim is not built here (sanitizer builds, no GL or Vulkan)";
#endif
    }
    if (test.gpu != nullptr) skip_without_gpu(test.gpu);
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
    const std::string folder = scratch_folder(std::string("verdict_trust_") + test.name);
    // No --heatmap or --html but where a device hangs: the megapixels must
    // not depend on them.
    std::vector<std::string> arguments{"stress", "--size", std::to_string(width) + "x" + std::to_string(height),
                                       "--frames", std::to_string(frames), "--fault-rate", "0.2", "--quiet", "--json",
                                       folder + "report.json", "--prometheus", folder + "metrics.prom"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    if (test.expect == Expect::hangs)
        arguments.insert(arguments.end(), {"--hang-timeout", "1", "--html", folder + "page.html"});
    std::optional<kiv_test::ScopedEnvironment> preload;
    std::optional<kiv_test::ScopedEnvironment> fault;
#ifdef FAULT_SHIM
    if (test.fault != nullptr) {
        preload.emplace("LD_PRELOAD", FAULT_SHIM);
        fault.emplace("KIV_FAULT_SHIM", test.fault);
    }
#endif
    const ToolRun run = run_tool(arguments);
    const json report = json::parse(read_text(folder + "report.json"));
    const json& devices = report["devices"];
    ASSERT_FALSE(devices.empty());
    bool gpu_here = false;
    for (const json& device : devices) gpu_here = gpu_here || !device["device"]["cpu_rasteriser"].get<bool>();
    const std::string result = result_line(run.out);

    int status = 0;
    switch (test.expect) {
        case Expect::self_test:
            EXPECT_EQ(result, test.result) << run.out;
            EXPECT_TRUE(run.err.empty()) << run.err;
            break;
        case Expect::named_renderer:
            EXPECT_EQ(result, gpu_here ? "result: no GPU errors, every injected fault reported exactly (exit status 0)"
                                       : "result: no GPU tested: a CPU rasteriser drew the frames, not a GPU; no wrong "
                                         "frames, every injected fault reported exactly (exit status 0)")
                << run.out;
            break;
        case Expect::every_device:
            if (gpu_here) {
                EXPECT_NE(result.find("no GPU errors on "), std::string::npos) << result;
                break;
            }
            status = 2;
            // One device alone (a build without GPU backends) gives its own line.
            EXPECT_EQ(result, devices.size() == 1
                                  ? "result: no GPU found; no GPU tested: the software self-test tests the tool, not a "
                                    "GPU; no wrong frames, every injected fault reported exactly (exit status 2)"
                                  : "result: no GPU found; no GPU tested on " + ids_of(devices) + " (exit status 2)");
            EXPECT_NE(run.err.find("artifact-scan: --device all found no GPU, only CPU rasterisers: " + ids_of(devices)),
                      std::string::npos)
                << run.err;
            break;
        case Expect::hangs:
            status = 1;
            EXPECT_EQ(result.rfind(test.result, 0), 0u) << result;
            break;
    }
    EXPECT_EQ(run.status, status) << run.out << run.err;
    EXPECT_EQ(report["verdict"]["exit_status"], status);
    EXPECT_EQ(report["verdict"]["result"], result.substr(8, result.rfind(" (exit status") - 8));

    // Never a -1 before a person (dates have their own dashes), and no GPU
    // error read as expected.
    static const std::regex minus_one(R"((^|[\s(])-1(?![0-9]))");
    EXPECT_FALSE(std::regex_search(run.out, minus_one)) << run.out;
    EXPECT_FALSE(std::regex_search(run.out, std::regex("of [0-9]+ expected"))) << run.out;

    const std::vector<std::pair<double, double>> summary_rates = throughputs(run.out);
    ASSERT_EQ(summary_rates.size(), devices.size()) << run.out;
    const std::string metrics = read_text(folder + "metrics.prom");
    const double megapixels_a_frame = width * height / 1e6;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const json& device = devices[index];
        const std::string id = device["id"];
        SCOPED_TRACE(id);
        const bool cpu = device["device"]["cpu_rasteriser"].get<bool>();
        const std::string verdict = device["verdict"]["result"];
        if (test.hung == nullptr || id != test.hung) {
            // A CPU rasteriser's clean run passes as what it is, never as a GPU's.
            EXPECT_EQ(device["verdict"]["exit_status"], 0);
            EXPECT_EQ(verdict.rfind(cpu ? "no GPU tested: " : "no GPU errors", 0), 0u) << verdict;
            EXPECT_EQ(device["run"]["frames_scanned"], frames);
        }
        EXPECT_NE(metrics.find("artifact_scan_gpu_tested{host=\"" + report["host"]["name"].get<std::string>() +
                               "\",device=\"" + id + "\"} " + (cpu ? "0" : "1") + "\n"),
                  std::string::npos)
            << metrics;

        // Megapixels from the frame size, with no heat map or page asked for.
        const json& ran = device["run"];
        const double fps = ran["frames_per_second"];
        const double megapixels = ran["megapixels_per_second"];
        EXPECT_GT(megapixels, 0);
        EXPECT_NEAR(megapixels, fps * megapixels_a_frame, 1e-9 * megapixels);
        const auto [summary_fps, summary_megapixels] = summary_rates[index];
        EXPECT_NEAR(summary_fps, fps, 0.051);
        EXPECT_NEAR(summary_megapixels, summary_fps * megapixels_a_frame, 0.051 + 0.051 * megapixels_a_frame);
    }
    expect_promtool_accepts(folder + "metrics.prom");
    expect_valid_outputs({folder + "report.json"});
    if (test.expect != Expect::hangs) return;

    // The hung device: its own frames in the banner, in a series that ends
    // at its last frame, and no count the summary does not have.
    const json* hung = nullptr;
    for (const json& device : devices)
        if (device["id"] == test.hung) hung = &device;
    ASSERT_NE(hung, nullptr);
    const std::uint64_t hung_frames = (*hung)["run"]["frames_scanned"];
    EXPECT_GT(hung_frames, 0u);
    EXPECT_LT(hung_frames, static_cast<std::uint64_t>(frames));
    EXPECT_EQ((*hung)["run"]["ended"], "hung");
    EXPECT_TRUE((*hung)["async_log_lines"].is_null());
    EXPECT_NE(run.out.find("artifact lines in log                             not counted (the device hung)"),
              std::string::npos)
        << run.out;
    std::uint64_t charted = 0;
    for (const json& interval : (*hung)["intervals"]) charted += interval["frames"].get<std::uint64_t>();
    EXPECT_EQ(charted, hung_frames) << "every frame before the hang is in the series";
    EXPECT_NEAR((*hung)["intervals"].back()["end_seconds"].get<double>(), (*hung)["run"]["elapsed_seconds"].get<double>(),
                1e-9);

    const std::string page = read_text(folder + "page.html");
    static const std::regex headline(R"re(id="verdict"><h1>([^<]*)</h1>)re");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(page, found, headline));
    const std::string expected_headline = std::string(devices.size() > 1 ? "GPU failure: " : "") +
                                          "The device hung after " + std::to_string(hung_frames) + " of " +
                                          std::to_string(frames) + " frames";
    EXPECT_EQ(found[1].str(), expected_headline);
    EXPECT_EQ(page.find("no intervals recorded"), std::string::npos) << "the frames before the hang are charted";
    EXPECT_EQ(page.find("e-09 s<"), std::string::npos) << "a time axis of the run's own length";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, VerdictTrust,
    testing::Values(
        TrustCase{"software_self_test_by_default", {}, Expect::self_test,
                  "result: no GPU tested: the software self-test tests the tool, not a GPU; no wrong frames, every "
                  "injected fault reported exactly (exit status 0)"},
        TrustCase{"software_named_as_a_device", {"--device", "software"}, Expect::self_test,
                  "result: no GPU tested: the software self-test tests the tool, not a GPU; no wrong frames, every "
                  "injected fault reported exactly (exit status 0)"},
        TrustCase{"opengl_renderer_named", {"--renderer", "opengl"}, Expect::named_renderer, nullptr, "opengl"},
        TrustCase{"every_device_of_this_machine", {"--device", "all"}, Expect::every_device},
        TrustCase{"software_hangs", {}, Expect::hangs, "result: hung at frame ", nullptr,
                  "sw-hang-readback:12", "software"},
        TrustCase{"opengl_hangs_beside_software", {"--device", "software,opengl:0"}, Expect::hangs,
                  "result: hung: opengl:0; no GPU tested on software (exit status 1)", "opengl",
                  "hang-readback:10:opengl:0", "opengl:0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tool_test
