// The page of a report: its pictures found and embedded, the page written.

#include "report/report_html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "image/thumbnail.h"
#include "png/png_reader.h"
#include "png/png_writer.h"
#include "report/report_page.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Version 3 added each device's id, outputs and start error.
constexpr int readable_schema_versions[] = {2, 3};
constexpr unsigned thumbnail_width = 320;
constexpr std::size_t most_picture_bytes = std::size_t{64} << 20;

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::string duration_text(double seconds) {
    if (seconds < 120) return format("%.1f s", seconds);
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600) return format("%lld min %lld s", whole / 60, whole % 60);
    if (whole < 86400) return format("%lld h %lld min", whole / 3600, whole / 60 % 60);
    return format("%lld d %lld h %lld min", whole / 86400, whole / 3600 % 24, whole / 60 % 60);
}

DeviceSection::Verdict verdict_of(const Json& verdict) {
    switch (verdict.at("exit_status").get<int>()) {
        case 0: return DeviceSection::Verdict::clean;
        case 1: return DeviceSection::Verdict::gpu_errors;
        case 3: return DeviceSection::Verdict::scanner_fault;
        default: return DeviceSection::Verdict::not_tested;
    }
}

std::string gpu_error_text(const Json& errors) {
    const auto frames = errors.at("frames").get<std::uint64_t>();
    if (frames == 0) return "none";
    std::string text = format("%llu frames, %llu pixels", static_cast<unsigned long long>(frames),
                              errors.at("pixels").get<unsigned long long>());
    const Json& first = errors.at("first");
    if (first.is_object())
        text += format("; first in frame %llu at (%d, %d)", first.at("frame").get<unsigned long long>(),
                       first.at("x").get<int>(), first.at("y").get<int>());
    return text;
}

// A file the report names, read whole; nothing when it is nowhere to be found.
std::optional<std::string> read_picture(const std::string& named, const fs::path& report_folder) {
    if (named.empty()) return std::nullopt;
    const fs::path given(named);
    for (const fs::path& candidate : {given, report_folder / given.relative_path(), report_folder / given.filename()}) {
        std::error_code code;
        if (!fs::is_regular_file(candidate, code) || fs::file_size(candidate, code) > most_picture_bytes) continue;
        std::ifstream file(candidate, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        if (file) return bytes.str();
    }
    return std::nullopt;
}

std::optional<RgbaImage> decoded(const std::optional<std::string>& png) {
    if (!png) return std::nullopt;
    std::string error;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
    return decode_png({bytes, png->size()}, PngLimits{}, error);
}

std::optional<PageImage> page_image(std::string caption, const std::optional<std::string>& png) {
    const auto image = decoded(png);
    if (!image) return std::nullopt;
    return PageImage{std::move(caption), *png, image->width, image->height};
}

std::vector<Chart> charts_of(const Json& device, std::size_t index) {
    const Json& intervals = device.at("intervals");
    std::vector<double> times;
    for (const Json& interval : intervals) times.push_back(interval.at("end_seconds").get<double>());
    const auto series = [&](const char* key) {
        std::vector<double> values;
        for (const Json& interval : intervals) values.push_back(interval.at(key).get<double>());
        return values;
    };
    const std::string suffix = "-" + std::to_string(index);
    std::vector<Chart> charts;
    charts.push_back({"chart-frame-rate" + suffix, "Frames per second", "frames/s", Chart::Style::lines, times,
                      {{"frames per second", "#2563eb", series("frames_per_second")}}});
    charts.push_back({"chart-findings" + suffix, "Frames with findings, per interval", "frames", Chart::Style::bars,
                      times,
                      {{"GPU errors", "#b3261e", series("gpu_error_frames")},
                       {"frames with injected faults", "#d97706", series("injected_frames")},
                       {"scanner faults", "#6b3fa0", series("scanner_faults")}}});
    // One chart per kind of sensor, a line per sensor.
    struct Kind {
        const char* unit;
        const char* id;
        const char* title;
    };
    static constexpr Kind kinds[] = {
        {"C", "temperature", "Temperature"}, {"W", "power", "Power"}, {"MHz", "clock", "Clocks"}, {"RPM", "fan", "Fans"}};
    static const char* const palette[] = {"#dc2626", "#7c3aed", "#0891b2", "#16a34a", "#ca8a04", "#db2777"};
    for (const Kind& kind : kinds) {
        Chart chart{"chart-" + std::string(kind.id) + suffix, kind.title, kind.unit, Chart::Style::lines, times, {}};
        for (const Json& sensor : device.at("sensors")) {
            if (sensor.at("unit") != kind.unit) continue;
            const std::string id = sensor.at("id").get<std::string>();
            std::vector<double> values;
            double last = 0;
            for (const Json& interval : intervals) {
                // A sensor that did not answer in an interval keeps its last value.
                if (interval.contains("sensors") && interval["sensors"].contains(id))
                    last = interval["sensors"][id].get<double>();
                values.push_back(last);
            }
            chart.series.push_back({sensor.at("label").get<std::string>(),
                                    palette[chart.series.size() % std::size(palette)], std::move(values)});
        }
        if (!chart.series.empty()) charts.push_back(std::move(chart));
    }
    return charts;
}

DeviceSection device_section(const Json& device, std::size_t index, bool several, const Json& settings,
                             const ReportPictures& pictures) {
    DeviceSection section;
    const Json& identity = device.at("device");
    section.title = text_of(identity.at("api")) + ": " + text_of(identity.at("name"));
    if (several) section.title = text_of(device.at("id")) + " \u2014 " + section.title;
    section.verdict = verdict_of(device.at("verdict"));
    section.verdict_text = text_of(device.at("verdict").at("result"));
    // Before version 3 the outputs were the run's, of its one device.
    const Json& outputs = device.contains("outputs") ? device["outputs"] : settings;
    if (!text_of(device.value("start_error", Json())).empty()) {
        section.facts.push_back({"renderer", text_of(device.at("renderer"))});
        section.facts.push_back({"not tested", text_of(device["start_error"])});
        section.heat_map_note = section.evidence_note = "the device could not be tested";
        return section;
    }
    const Json& run = device.at("run");
    const auto frames = run.at("frames_scanned").get<unsigned long long>();
    section.facts.push_back({"renderer", text_of(device.at("renderer"))});
    for (const char* key : {"vendor", "version", "driver", "device", "drm_device"})
        if (identity.contains(key) && !text_of(identity[key]).empty()) section.facts.push_back({key, text_of(identity[key])});
    if (identity.at("cpu_rasteriser").get<bool>())
        section.facts.push_back({"warning", "drawn by a CPU rasteriser, not by a GPU: this run does not test graphics hardware"});
    std::string ended = text_of(run.at("ended"));
    if (!text_of(run.at("signal")).empty()) ended += " (" + text_of(run["signal"]) + ")";
    section.facts.push_back({"frames scanned", format("%llu in %s, %.1f frames/s; %s", frames,
                                                      duration_text(run.at("elapsed_seconds").get<double>()).c_str(),
                                                      run.at("frames_per_second").get<double>(), ended.c_str())});
    section.facts.push_back({"GPU errors", gpu_error_text(device.at("gpu_errors"))});
    const Json& injected = device.at("injected");
    section.facts.push_back({"injected", format("%llu frames, %llu pixels", injected.at("frames").get<unsigned long long>(),
                                                injected.at("pixels").get<unsigned long long>())});
    for (const char* path : {"sync", "async"}) {
        const Json& tally = device.at(path);
        if (!tally.is_object()) continue;
        section.facts.push_back({std::string(path) + " scan",
                                 format("%llu frames with artifacts of %llu expected, %lld artifacts of %lld expected",
                                        tally.at("frames_with_artifacts").get<unsigned long long>(),
                                        tally.at("expected_frames_with_artifacts").get<unsigned long long>(),
                                        tally.at("total_artifacts").get<long long>(),
                                        tally.at("expected_total_artifacts").get<long long>())});
    }
    const Json& faults = device.at("scanner_faults");
    std::string fault_text = std::to_string(faults.at("count").get<unsigned long long>());
    if (!faults.at("messages").empty()) fault_text += ": " + text_of(faults["messages"][0]);
    section.facts.push_back({"scanner faults", fault_text});
    section.charts = charts_of(device, index);

    const std::string heat_map_file = text_of(outputs.at("heatmap"));
    const auto heat_map_png = !heat_map_file.empty()                 ? read_picture(heat_map_file, pictures.report_folder)
                              : index < pictures.heat_map_pngs.size() ? pictures.heat_map_pngs[index]
                                                                      : std::nullopt;
    section.heat_map = page_image("every pixel that differed from the clean frame, coloured by how many frames it "
                                  "differed in",
                                  heat_map_png);
    if (!section.heat_map)
        section.heat_map_note = heat_map_file.empty() ? "the run kept no heat map (--heatmap FILE keeps one)"
                                                      : "the heat map " + heat_map_file + " is not to be found";

    std::size_t missing = 0;
    for (const Json& entry : device.at("evidence")) {
        const auto frame = decoded(read_picture(text_of(entry.at("frame_file")), pictures.report_folder));
        const auto reference = decoded(read_picture(text_of(entry.at("reference_file")), pictures.report_folder));
        if (!frame || !reference) {
            ++missing;
            continue;
        }
        const RgbaImage thumbnail = difference_thumbnail(*frame, *reference, thumbnail_width);
        std::string error;
        const auto png = encode_png(thumbnail, error);
        if (!png) {
            ++missing;
            continue;
        }
        const std::string caption =
            format("frame %llu: %llu pixels differ from the clean frame%s (read back by %s)",
                   entry.at("frame").get<unsigned long long>(), entry.at("differing_pixels").get<unsigned long long>(),
                   text_of(entry.at("reason")) == "gpu_error" ? ", a GPU error" : ", injected",
                   text_of(entry.at("read_back")).c_str());
        section.evidence.push_back({caption, std::string(png->begin(), png->end()), thumbnail.width, thumbnail.height});
    }
    if (missing > 0) section.evidence_note = format("%zu kept frames are not to be found beside the report", missing);
    else if (section.evidence.empty())
        section.evidence_note = text_of(outputs.at("save_frames")).empty()
                                    ? "the run kept no frames (--save-frames FOLDER keeps the first wrong ones)"
                                    : "no frame was wrong";
    return section;
}

ReportPage page_of(const Json& report, const ReportPictures& pictures) {
    ReportPage page;
    const Json& host = report.at("host");
    const Json& settings = report.at("settings");
    page.title = "artifact-scan stress on " + text_of(host.at("name"));
    page.verdict = verdict_of(report.at("verdict"));
    page.verdict_text = text_of(report.at("verdict").at("result"));
    double longest = 0;
    for (const Json& device : report.at("devices"))
        longest = std::max(longest, device.at("run").at("elapsed_seconds").get<double>());
    page.facts = {
        {"host", text_of(host.at("name"))},
        {"started", text_of(host.at("started_utc"))},
        {"duration", duration_text(longest)},
        {"frames", format("%ux%u %s, mode %s, %s scan", settings.at("width").get<unsigned>(),
                          settings.at("height").get<unsigned>(),
                          settings.at("render_target").get<bool>() ? "render target" : "framebuffer",
                          text_of(settings.at("mode")).c_str(), settings.at("fast_scan").get<bool>() ? "fast" : "full")},
        {"injected faults", format("rate %g, %u pixels a frame, seed %llu", settings.at("fault_rate").get<double>(),
                                   settings.at("fault_pixels").get<unsigned>(),
                                   settings.at("seed").get<unsigned long long>())},
        {"interval", format("%g s", settings.at("interval_seconds").get<double>())},
        {"versions", "artifact-scan " + text_of(report.at("tool").at("version")) + ", plug-in " +
                         text_of(report.at("plugin").at("name")) + " " + text_of(report.at("plugin").at("version"))},
    };
    std::size_t index = 0;
    const bool several = report.at("devices").size() > 1;
    for (const Json& device : report.at("devices"))
        page.devices.push_back(device_section(device, index++, several, settings, pictures));
    return page;
}

}  // namespace

std::optional<std::string> report_html(const Json& report, const ReportPictures& pictures, std::string& error) {
    if (!report.is_object() || !report.contains("schema_version") || !report.contains("devices")) {
        error = "not an artifact-scan stress report";
        return std::nullopt;
    }
    if (std::find(std::begin(readable_schema_versions), std::end(readable_schema_versions),
                  report["schema_version"]) == std::end(readable_schema_versions)) {
        error = "a report of schema version " + report["schema_version"].dump() + "; this tool reads versions 2 and 3";
        return std::nullopt;
    }
    try {
        return render_report_page(page_of(report, pictures));
    } catch (const nlohmann::json::exception& problem) {
        error = std::string("not an artifact-scan stress report: ") + problem.what();
        return std::nullopt;
    }
}

}  // namespace artifact_scan
