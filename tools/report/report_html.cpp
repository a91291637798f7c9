// SPDX-License-Identifier: MIT
// The page of a report: its banner, facts and device sections drawn from the report, the page written (the
// pictures it names are found and read in report_pictures.cpp).

#include "report/report_html.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "common/exit_status.h"
#include "common/text_format.h"
#include "image/colour_map.h"
#include "image/heat_map.h"
#include "image/thumbnail.h"
#include "report/next_steps.h"
#include "report/report_page.h"
#include "report/report_pictures.h"
#include "report/utc_time.h"

namespace artifact_scan {

namespace {

using Json = nlohmann::ordered_json;

// Version 3 added each device's id, outputs and start error.
constexpr int readable_schema_versions[] = {2, 3};
constexpr unsigned thumbnail_width = 320;

// Null and any other value that is not a string become an empty string, so callers can test for
// "absent", "null" and "empty" with one empty() check.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Below two minutes the tenths are kept. From there the time is rounded to whole seconds before a
// form is chosen, so 3599.6 s becomes 3600 and reads "1 h 0 min", and 90061 s reads "1 d 1 h 1
// min". Seconds are dropped from one hour on.
std::string duration_text(double seconds) {
    if (seconds < 120) return format("%.1f s", seconds);
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole < 3600) return format("%lld min %lld s", whole / 60, whole % 60);
    if (whole < 86400) return format("%lld h %lld min", whole / 3600, whole / 60 % 60);
    return format("%lld d %lld h %lld min", whole / 86400, whole / 3600 % 24, whole / 60 % 60);
}

// The exit statuses a verdict can have, with their look and headline.
// A status not listed (a later tool's) looks like "not tested" and shows its
// own words.
struct VerdictLook {
    int exit_status;
    Verdict look;
    // Also a device's label in the page, and the text that banner_of compares with the report's
    // own result so as not to say the same thing twice.
    const char* headline;
};
constexpr VerdictLook verdict_looks[] = {
    {0, Verdict::clean, "No GPU errors"},         {1, Verdict::gpu_errors, "GPU errors"},
    {2, Verdict::not_tested, "Not tested"},       {3, Verdict::scanner_fault, "Scanner fault"},
    {4, Verdict::incomplete, "Incomplete run"},
};

// Returns a reference into static storage, which is why the fallback is static too: the reference
// stays valid after the return. A missing exit status throws a JSON exception, which report_html
// turns into an error.
const VerdictLook& look_of(const Json& verdict) {
    static constexpr VerdictLook unknown{-1, Verdict::not_tested, "Not tested"};
    const int status = verdict.at("exit_status").get<int>();
    for (const VerdictLook& look : verdict_looks)
        if (look.exit_status == status) return look;
    return unknown;
}

// How a device's run ended when it did not run its course, in the banner's
// words; an end not listed here (a later tool's) is shown by its name. The
// ends not listed in `run_their_course` are all unfinished.
struct UnfinishedEnd {
    const char* ended;
    // Followed by " after " and a length in banner_of, as in "Interrupted after 5 min of 1 h".
    // That is why the words for a failed write end in a comma.
    const char* words;
};
constexpr UnfinishedEnd unfinished_ends[] = {
    {"interrupted", "Interrupted"},
    {"write failed", "Stopped, an output could not be written,"},
    {"hung", "The device hung"},
    {"crashed", "The renderer crashed"},
    {"lost", "The device was lost"},
    {"device lost", "The device was lost"},
};
// A device that was not started counts as finished here, so it never makes the banner speak of a
// run cut short.
constexpr const char* run_their_course[] = {"completed", "not started"};
// The ends that are the GPU's own failures: their exit status is that of GPU
// errors, but the headline names what happened instead.
constexpr const char* gpu_failure_ends[] = {"hung", "crashed", "lost", "device lost"};

// The match is exact. An empty string gives false, which banner_of relies on when no device ended
// early.
bool gpu_failure(const std::string& ended) {
    return std::find(std::begin(gpu_failure_ends), std::end(gpu_failure_ends), ended) != std::end(gpu_failure_ends);
}

// Any end outside the list, an empty one included, counts as unfinished, so a new kind of normal
// end must be added to run_their_course or its runs will be shown as cut short.
bool finished(const std::string& ended) {
    return std::find(std::begin(run_their_course), std::end(run_their_course), ended) != std::end(run_their_course);
}

// An end without an entry keeps its own name: "stalled" would read "Ended early (stalled)".
std::string unfinished_words(const std::string& ended) {
    for (const UnfinishedEnd& end : unfinished_ends)
        if (ended == end.ended) return end.words;
    return "Ended early (" + ended + ")";
}

// A length of time as people say it: "12 s", "5 min", "1 h 30 min".
std::string rounded_duration(double seconds) {
    // A negative time is shown as "0 s".
    const auto whole = static_cast<long long>(std::llround(std::max(seconds, 0.0)));
    if (whole < 60) return format("%lld s", whole);
    std::string text;
    if (whole >= 3600) text = format("%lld h", whole / 3600);
    // Parts that are zero are left out: 90 gives "1 min 30 s", 3600 gives "1 h" and 5400 gives "1
    // h 30 min". Seconds are not shown from one hour on, so 3630 also gives "1 h".
    if (whole / 60 % 60 != 0) text += (text.empty() ? "" : " ") + format("%lld min", whole / 60 % 60);
    if (whole < 3600 && whole % 60 != 0) text += format(" %lld s", whole % 60);
    return text;
}

std::string gpu_error_text(const Json& errors) {
    const auto frames = errors.at("frames").get<std::uint64_t>();
    if (frames == 0) return "none";
    std::string text = format("%llu frames, %llu pixels", static_cast<unsigned long long>(frames),
                              errors.at("pixels").get<unsigned long long>());
    // When this is not an object, the text ends after the totals.
    const Json& first = errors.at("first");
    if (first.is_object())
        text += format("; first in frame %llu at (%d, %d)", first.at("frame").get<unsigned long long>(),
                       first.at("x").get<int>(), first.at("y").get<int>());
    return text;
}

// The noun phrase carries its verb, so that both agree with the number: "1 kept frame is", "3 kept
// frames are".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::vector<Chart> charts_of(const Json& device, std::size_t index, double start_utc) {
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
                      {{"frames per second", "#2563eb", series("frames_per_second")}}, false, start_utc});
    charts.push_back({"chart-findings" + suffix, "Frames with findings, per interval", "frames", Chart::Style::bars,
                      times,
                      {{"frames with GPU errors", "#b3261e", series("gpu_error_frames")},
                       {"frames with injected faults", "#d97706", series("injected_frames")}},
                      true, start_utc});
    // A frame can give a fault on each read-back, so faults have an axis of
    // their own; shown only where there were any.
    if (device.at("scanner_faults").at("count").get<unsigned long long>() > 0)
        charts.push_back({"chart-scanner-faults" + suffix, "Scanner faults, per interval", "faults", Chart::Style::bars,
                          times, {{"scanner faults", "#6b3fa0", series("scanner_faults")}}, true, start_utc});
    // One chart per kind of sensor, a line per sensor. Busy shares ("busy1")
    // and a fan's share of full speed are both in %, but are not one kind.
    struct Kind {
        const char* unit;
        const char* id;
        const char* title;
        bool busy = false;
    };
    static constexpr Kind kinds[] = {
        {"C", "temperature", "Temperature"}, {"W", "power", "Power"},     {"MHz", "clock", "Clocks"},
        {"%", "busy", "Busy, % of the time", true},
        {"RPM", "fan", "Fans"},               {"%", "fan-duty", "Fans, % of full speed"}};
    static const char* const palette[] = {"#dc2626", "#7c3aed", "#0891b2", "#16a34a", "#ca8a04", "#db2777"};
    for (const Kind& kind : kinds) {
        Chart chart{"chart-" + std::string(kind.id) + suffix, kind.title, kind.unit, Chart::Style::lines, times, {},
                    false, start_utc, true};
        for (const Json& sensor : device.at("sensors")) {
            const std::string id = sensor.at("id").get<std::string>();
            if (sensor.at("unit") != kind.unit || (id.rfind("busy", 0) == 0) != kind.busy) continue;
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

// The fourth component is dropped: (179, 38, 30) gives "#b3261e" whatever the alpha.
std::string css_colour(kiv::vec4u8 colour) { return format("#%02x%02x%02x", colour.x, colour.y, colour.z); }

// The heat map's scale in the page, from the most hits the report names.
std::optional<HeatScale> heat_scale_of(const Json& device, const Json& settings) {
    // value() returns a new object here, and binding it to a const reference keeps it alive to the
    // end of the function. Absent and null both end in no scale.
    const Json& counts = device.value("heat_map", Json());
    if (!counts.is_object()) return std::nullopt;
    const auto gpu_most = counts.at("gpu_error_hits_most").get<std::uint32_t>();
    const auto injected_most = counts.at("injected_hits_most").get<std::uint32_t>();
    // A wrong pixel can be counted twice in one frame in this mode, so the numbers on the scale
    // can exceed the number of frames. The text says so.
    const bool both = text_of(settings.at("mode")) == "both";
    const char* per_frame = both ? " (two read-backs a frame in mode both)" : "";
    HeatScale scale;
    if (gpu_most == 0) {
        scale.gpu_errors_text = "no GPU errors";
    } else {
        // Nine colours at even steps from 0 to 1, the last at 8 / 8. With a most of one hit there
        // is no range to show, so all nine are the single colour of that hit.
        constexpr int stops = 9;
        for (int stop = 0; stop < stops; ++stop)
            scale.stops.push_back(css_colour(gpu_most == 1 ? heat_colour(1, 1) : perceptual_colour(stop / (stops - 1.0))));
        scale.labels.push_back({0.0, "1"});
        // The middle of the scale is the square root of the most hits, the geometric mean of 1 and
        // that number: 100 gives 10. For 2 it rounds to 1 and no middle label is added; for 3 it
        // gives 2.
        const auto middle = static_cast<std::uint32_t>(std::lround(std::sqrt(static_cast<double>(gpu_most))));
        if (middle > 1 && middle < gpu_most) scale.labels.push_back({0.5, std::to_string(middle)});
        if (gpu_most > 1) scale.labels.push_back({1.0, std::to_string(gpu_most)});
        scale.gpu_errors_text = format("GPU errors: read-backs a pixel was wrong in, 1 to %u%s", gpu_most, per_frame);
    }
    // Without injected hits both the colour and the text stay empty.
    if (injected_most > 0) {
        scale.injected_colour = css_colour(injected_heat_colour);
        scale.injected_text = format("injected faults (self-test), up to %u read-backs a pixel", injected_most);
    }
    return scale;
}

// A device's section as its heading and overview row name it, with the
// verdict the report gave it.
DeviceSection named_section(const Json& device, bool several) {
    DeviceSection section;
    const Json& identity = device.at("device");
    section.name = text_of(identity.at("api")) + ": " + text_of(identity.at("name"));
    section.title = section.name;
    if (several) section.title = text_of(device.at("id")) + " \u2014 " + section.title;
    if (device.contains("id")) section.name = text_of(device["id"]) + " \u2014 " + text_of(identity.at("name"));
    const VerdictLook& look = look_of(device.at("verdict"));
    section.verdict = look.look;
    section.verdict_text = text_of(device.at("verdict").at("result"));
    if (section.verdict_text.empty()) section.verdict_text = look.headline;
    return section;
}

// A device that could not be tested: why, in place of its results.
void show_untested(DeviceSection& section, const Json& device) {
    section.facts.push_back({"renderer", text_of(device.at("renderer"))});
    section.facts.push_back({"not tested", text_of(device["start_error"])});
    section.heat_map_note = section.evidence_note = "the device could not be tested";
    section.frames = section.frame_rate = section.gpu_errors = "\u2014";
    section.verdict_label = "not tested";
}

// The device's row in the overview, and its verdict as the page shows it:
// a clean run on a CPU rasteriser tested no GPU, and a clean run that did not
// run its course is incomplete.
void summarise_run(DeviceSection& section, const Json& device) {
    const Json& run = device.at("run");
    const auto frames = run.at("frames_scanned").get<unsigned long long>();
    const bool cpu = device.at("device").at("cpu_rasteriser").get<bool>();
    section.frames = std::to_string(frames);
    section.frame_rate = format("%.1f", run.at("frames_per_second").get<double>());
    section.gpu_errors = std::to_string(device.at("gpu_errors").at("frames").get<unsigned long long>());
    if (cpu && section.verdict == Verdict::clean) {
        section.verdict = Verdict::no_gpu;
        // Reports before the verdict said it itself.
        if (section.verdict_text.rfind("no GPU tested", 0) != 0) section.verdict_text += "; CPU rasteriser, no GPU tested";
    }
    const std::string ended = text_of(run.at("ended"));
    if (!finished(ended) && (section.verdict == Verdict::clean || section.verdict == Verdict::no_gpu)) {
        section.verdict = Verdict::incomplete;
        section.verdict_text += "; " + ended;
    }
    switch (section.verdict) {
        case Verdict::no_gpu: section.verdict_label = "no GPU tested"; break;
        case Verdict::incomplete: section.verdict_label = finished(ended) ? "incomplete" : ended; break;
        default: section.verdict_label = gpu_failure(ended) ? ended : look_of(device.at("verdict")).headline; break;
    }
}

// The table of a tested device: what it is, how its run went, and what the
// run found.
Facts run_facts(const Json& device) {
    Facts facts;
    const Json& identity = device.at("device");
    const Json& run = device.at("run");
    const auto frames = run.at("frames_scanned").get<unsigned long long>();
    facts.push_back({"renderer", text_of(device.at("renderer"))});
    for (const char* key : {"vendor", "version", "driver", "device", "drm_device"})
        if (identity.contains(key) && !text_of(identity[key]).empty()) facts.push_back({key, text_of(identity[key])});
    if (identity.at("cpu_rasteriser").get<bool>())
        facts.push_back({"warning", "drawn by a CPU rasteriser, not by a GPU: this run does not test graphics hardware"});
    std::string ended_text = text_of(run.at("ended"));
    if (!text_of(run.at("signal")).empty()) ended_text += " (" + text_of(run["signal"]) + ")";
    facts.push_back({"frames scanned", format("%llu in %s, %.1f frames/s; %s", frames,
                                              duration_text(run.at("elapsed_seconds").get<double>()).c_str(),
                                              run.at("frames_per_second").get<double>(), ended_text.c_str())});
    facts.push_back({"GPU errors", gpu_error_text(device.at("gpu_errors"))});
    const Json& injected = device.at("injected");
    facts.push_back({"injected", format("%llu frames, %llu pixels", injected.at("frames").get<unsigned long long>(),
                                        injected.at("pixels").get<unsigned long long>())});
    // What a correct scanner reports: the injected faults, and any GPU
    // errors beside them, which are never "expected".
    const char* against = device.at("gpu_errors").at("frames").get<unsigned long long>() == 0
                              ? "injected"
                              : "present (injected and GPU errors)";
    for (const char* path : {"sync", "async"}) {
        const Json& tally = device.at(path);
        if (!tally.is_object()) continue;
        facts.push_back({std::string(path) + " scan",
                         format("%llu frames with artifacts of %llu %s, %lld artifacts of %lld",
                                tally.at("frames_with_artifacts").get<unsigned long long>(),
                                tally.at("expected_frames_with_artifacts").get<unsigned long long>(), against,
                                tally.at("total_artifacts").get<long long>(),
                                tally.at("expected_total_artifacts").get<long long>())});
    }
    const Json& faults = device.at("scanner_faults");
    std::string fault_text = std::to_string(faults.at("count").get<unsigned long long>());
    if (!faults.at("messages").empty()) fault_text += ": " + text_of(faults["messages"][0]);
    facts.push_back({"scanner faults", fault_text});
    return facts;
}

// Why a picture is left out once the page has taken in its most pixels.
std::string page_budget_text() {
    return "the page shows at most " + std::to_string(most_page_pixels >> 20) + " Mi pixels of pictures";
}

// Why a device's section shows no heat map.
std::string heat_map_note(const std::string& heat_map_file, Found heat_map_found) {
    if (heat_map_file.empty()) return "the run kept no heat map (--heatmap FILE keeps one)";
    if (heat_map_found == Found::outside)
        return "the heat map " + heat_map_file + " lies outside the report's folder and is left out";
    if (heat_map_found == Found::unreadable)
        return "the heat map " + heat_map_file + " is not a PNG picture this tool reads";
    if (heat_map_found == Found::over_budget)
        return "the heat map " + heat_map_file + " is left out: " + page_budget_text();
    return "the heat map " + heat_map_file + " is not to be found";
}

// The heat map, with its scale and a link to its file: the file the device's
// outputs name, else the one the run drew without writing it.
void show_heat_map(DeviceSection& section, const Json& device, std::size_t index, const Json& settings,
                   const Json& outputs, const ReportPictures& pictures, PictureCache& cache) {
    const std::string heat_map_file = text_of(outputs.at("heatmap"));
    Found heat_map_found = Found::missing;
    std::shared_ptr<const RgbaImage> heat_map;
    if (!heat_map_file.empty()) heat_map = cache.picture(heat_map_file, heat_map_found);
    else if (index < pictures.heat_map_pngs.size() && pictures.heat_map_pngs[index])
        heat_map = PictureCache::decode(*pictures.heat_map_pngs[index]);
    if (heat_map)
        section.heat_map = page_image("every pixel the GPU got wrong, as a dot coloured by how many read-backs showed "
                                      "it wrong, over the clean frame dimmed; the faults the run injected lie "
                                      "beneath, one muted colour, and never cover a GPU error",
                                      *heat_map);
    if (section.heat_map) {
        section.heat_scale = heat_scale_of(device, settings);
        if (!heat_map_file.empty())
            if (auto link = cache.link(heat_map_file)) section.heat_map->files.push_back(std::move(*link));
    }
    if (!section.heat_map) section.heat_map_note = heat_map_note(heat_map_file, heat_map_found);
}

// The kept frames a page could not show, by why.
struct LeftOutFrames {
    std::size_t missing = 0;
    std::size_t outside = 0;
    std::size_t unreadable = 0;
    std::size_t over_budget = 0;

    void count(Found found) {
        switch (found) {
            case Found::outside: ++outside; break;
            case Found::unreadable: ++unreadable; break;
            case Found::over_budget: ++over_budget; break;
            default: ++missing;
        }
    }
};

// Thumbnails already drawn, by the frame and reference files they show.
using Thumbnails = std::map<std::pair<std::string, std::string>, RgbaImage>;

// The thumbnail of one kept frame, captioned and linked to its files; nothing,
// counted in `left_out`, when its pictures cannot be read.
std::optional<PageImage> evidence_picture(const Json& entry, PictureCache& cache, Thumbnails& thumbnails,
                                          LeftOutFrames& left_out) {
    Found frame_found = Found::missing;
    Found reference_found = Found::missing;
    const std::string frame_file = text_of(entry.at("frame_file"));
    const std::string reference_file = text_of(entry.at("reference_file"));
    const auto frame = cache.picture(frame_file, frame_found);
    const auto reference = cache.picture(reference_file, reference_found);
    if (!frame || !reference) {
        // The one that is not a picture says why; the frame's, when neither is.
        left_out.count(frame_found == Found::picture ? reference_found : frame_found);
        return std::nullopt;
    }
    // Entries that name the same two files share one thumbnail.
    const auto key = std::make_pair(frame_file, reference_file);
    auto drawn = thumbnails.find(key);
    if (drawn == thumbnails.end())
        drawn = thumbnails.emplace(key, difference_thumbnail(*frame, *reference, thumbnail_width)).first;
    const RgbaImage& thumbnail = drawn->second;
    const std::string caption =
        format("frame %llu: %llu pixels differ from the clean frame%s (read back by %s)",
               entry.at("frame").get<unsigned long long>(), entry.at("differing_pixels").get<unsigned long long>(),
               text_of(entry.at("reason")) == "gpu_error" ? ", a GPU error" : ", injected",
               text_of(entry.at("read_back")).c_str());
    auto image = page_image(caption, thumbnail);
    if (!image) {
        ++left_out.unreadable;
        return std::nullopt;
    }
    for (const std::string& file : {frame_file, reference_file, text_of(entry.value("diff_file", Json()))})
        if (!file.empty())
            if (auto link = cache.link(file)) image->files.push_back(std::move(*link));
    return image;
}

// What the page says of the kept frames it does not show, or of there being
// none to show.
std::string evidence_note(const LeftOutFrames& left, std::size_t kept, bool shown_any, const Json& outputs) {
    std::vector<std::string> left_out;
    if (left.missing > 0)
        left_out.push_back(counted(left.missing, "kept frame is", "kept frames are") +
                           " not to be found beside the report");
    if (left.outside > 0)
        left_out.push_back(counted(left.outside, "kept frame lies", "kept frames lie") +
                           " outside the report's folder and " + (left.outside == 1 ? "is" : "are") + " left out");
    if (left.unreadable > 0)
        left_out.push_back(counted(left.unreadable, "kept frame is", "kept frames are") +
                           " not a PNG picture this tool reads");
    if (left.over_budget > 0)
        left_out.push_back(counted(left.over_budget, "kept frame is", "kept frames are") + " left out: " +
                           page_budget_text());
    if (kept > most_page_evidence)
        left_out.push_back(counted(kept - most_page_evidence, "more kept frame is", "more kept frames are") +
                           " not shown (a page shows the first " + std::to_string(most_page_evidence) + ")");
    std::string note;
    for (const std::string& part : left_out) note += (note.empty() ? "" : "; ") + part;
    if (left_out.empty() && !shown_any)
        note = text_of(outputs.at("save_frames")).empty()
                   ? "the run kept no frames (--save-frames FOLDER keeps the first wrong ones)"
                   : "no frame was wrong";
    return note;
}

// The thumbnails of the first frames the run kept, and a note on the rest.
void show_evidence(DeviceSection& section, const Json& device, const Json& outputs, PictureCache& cache) {
    LeftOutFrames left_out;
    const Json& kept = device.at("evidence");
    Thumbnails thumbnails;
    for (std::size_t entry_index = 0; entry_index < std::min(kept.size(), most_page_evidence); ++entry_index)
        if (auto image = evidence_picture(kept[entry_index], cache, thumbnails, left_out))
            section.evidence.push_back(std::move(*image));
    section.evidence_note = evidence_note(left_out, kept.size(), !section.evidence.empty(), outputs);
}

// The clean frame's fingerprint and what it was checked against (reports
// before it have none).
void add_clean_frame_facts(Facts& facts, const Json& device) {
    const Json& clean = device.value("clean_frame", Json());
    if (!clean.is_object()) return;
    const auto count = [&](const Json& object, const char* key) { return object.at(key).get<unsigned long long>(); };
    const Json& sha256 = clean.at("sha256");
    facts.push_back({"clean frame", sha256.is_string() ? "sha256 " + sha256.get<std::string>()
                                                       : format("none: its read-backs never agreed in %llu takes",
                                                                count(clean, "disagreeing_takes"))});
    const Json& kind = clean.at("kind");
    std::string kind_words = text_of(kind.at("api")) + " \"" + text_of(kind.at("name")) + "\"";
    for (const char* key : {"version", "driver"})
        if (!text_of(kind.at(key)).empty()) kind_words += ", " + std::string(key) + " \"" + text_of(kind.at(key)) + "\"";
    kind_words += format(", %llux%llu %s, ", count(kind, "width"), count(kind, "height"),
                         kind.at("render_target").get<bool>() ? "render target" : "framebuffer") +
                  text_of(kind.at("scene"));
    facts.push_back({"its kind", kind_words});
    if (sha256.is_string() && count(clean, "disagreeing_takes") > 0)
        facts.push_back({"clean frame taken", format("at draw %llu: the read-backs of the draw before disagreed (%llu pixels)",
                                                     count(clean, "takes"), count(clean, "disagreeing_pixels"))});
    if (const Json& golden = clean.at("golden"); golden.is_object()) {
        std::string words = (golden.at("agrees").get<bool>() ? "the same as host " : "differs from host ") +
                            text_of(golden.at("host")) + "'s";
        if (!golden.at("agrees").get<bool>())
            words += golden.at("differing_pixels").is_null() || !golden.at("first").is_object()
                         ? " (that run kept no picture to compare)"
                         : format(": %llu pixels, first at (%llu, %llu)", count(golden, "differing_pixels"),
                                  count(golden.at("first"), "x"), count(golden.at("first"), "y"));
        facts.push_back({"golden run", words});
    }
    if (const Json& peers = clean.at("peers"); peers.is_object()) {
        const unsigned long long others = count(peers, "devices") - 1;
        const unsigned long long differing = count(peers, "differing");
        std::string words = !peers.at("agrees").get<bool>()
                                ? format("differs from %llu of the %llu devices of its kind in this run", differing,
                                         count(peers, "devices"))
                            : differing == 0 ? format("the same as every other one (%llu) in this run", others)
                                             : format("the same as %llu of the %llu others in this run", others - differing,
                                                      others);
        if (!peers.at("majority").get<bool>()) words += ", and no clean frame has a majority";
        facts.push_back({"devices of its kind", words});
    }
    if (count(clean, "fresh_surfaces") > 0)
        facts.push_back({"fresh surfaces", format("%llu %s drawn again into a surface of its own and judged",
                                                  count(clean, "fresh_surfaces"),
                                                  count(clean, "fresh_surfaces") == 1 ? "frame" : "frames")});
    if (!text_of(clean.at("file")).empty()) facts.push_back({"clean frame picture", text_of(clean.at("file"))});
}

// Why a device without sensors has none, where its sensor charts would be:
// a page that is silent about them reads like a tool that forgot to look.
std::string sensors_note(const Json& device) {
    const Json& sensors = device.value("sensors", Json());
    if (sensors.is_array() && !sensors.empty()) return "";
    if (const std::string missing = text_of(device.value("sensors_missing", Json())); !missing.empty())
        return "no sensor charts: " + missing;
    if (!text_of(device.value("start_error", Json())).empty()) return "no sensor charts: the device was not tested";
    return "no sensor charts: no sensor reading is in the report, which does not say why (its tool predates the "
           "reason)";
}

// The first wrong frame the run kept, its reference and difference, as
// links from the page; none where it kept none or they are not to be found.
std::vector<FileLink> first_wrong_frame(const Json& device, PictureCache& cache) {
    for (const Json& entry : device.at("evidence")) {
        if (text_of(entry.at("reason")) != "gpu_error") continue;
        std::vector<FileLink> links;
        const std::string frame = format("frame %llu", entry.at("frame").get<unsigned long long>());
        const std::pair<const char*, std::string> files[] = {
            {"", text_of(entry.at("frame_file"))},
            {"its reference", text_of(entry.at("reference_file"))},
            {"difference", text_of(entry.value("diff_file", Json()))}};
        for (const auto& [name, file] : files)
            if (auto link = cache.link(file)) links.push_back({*name ? std::string(name) : frame, link->href});
        return links;
    }
    return {};
}

void add_next_steps(DeviceSection& section, const Json& device, const Json& settings, bool several, double start_utc,
                    PictureCache& cache) {
    StepPlaces places;
    places.section_id = section.id;
    places.start_utc = start_utc;
    places.log_file = text_of(settings.value("log", Json()));
    if (!places.log_file.empty()) places.log_link = cache.link(places.log_file);
    places.several = several;
    if (device.value("evidence", Json()).is_array()) places.first_wrong_frame = first_wrong_frame(device, cache);
    for (const Chart& chart : section.charts)
        if (chart.sensors) {
            places.sensor_chart = chart.id;
            break;
        }
    places.sensors_missing = text_of(device.value("sensors_missing", Json()));
    section.next_steps = next_steps(device, section.verdict, places);
}

DeviceSection device_section(const Json& device, std::size_t index, bool several, const Json& settings,
                             const ReportPictures& pictures, double start_utc, PictureCache& cache) {
    DeviceSection section = named_section(device, several);
    section.id = "device-" + std::to_string(index);
    section.sensors_note = sensors_note(device);
    if (!text_of(device.value("start_error", Json())).empty()) {
        show_untested(section, device);
        add_next_steps(section, device, settings, several, start_utc, cache);
        return section;
    }
    summarise_run(section, device);
    section.facts = run_facts(device);
    add_clean_frame_facts(section.facts, device);
    section.charts = charts_of(device, index, start_utc);
    // Before version 3 the outputs were the run's, of its one device.
    const Json& outputs = device.contains("outputs") ? device["outputs"] : settings;
    show_heat_map(section, device, index, settings, outputs, pictures, cache);
    show_evidence(section, device, outputs, cache);
    add_next_steps(section, device, settings, several, start_utc, cache);
    return section;
}

// What the run was planned to last: "1 h", "1000 frames", or nothing for a
// run until stopped.
std::string planned_length(const Json& settings) {
    // A duration takes precedence when both limits are given. An absent limit and a null one both
    // fail the number test.
    const Json& seconds = settings.value("duration_seconds", Json());
    if (seconds.is_number()) return rounded_duration(seconds.get<double>());
    const Json& frames = settings.value("frames", Json());
    if (frames.is_number()) return std::to_string(frames.get<unsigned long long>()) + " frames";
    return "";
}

// What the banner tells of the devices the run tested (a device that could
// not be tested is its verdict's business alone).
struct TestedDevices {
    std::size_t tested = 0;
    std::size_t untested = 0;  // the devices that could not be tested
    std::size_t on_cpu = 0;
    // How the last of the devices that did not run their course ended, after
    // how many seconds and how many of its own frames; empty when every
    // device ran its course.
    std::string unfinished;
    double unfinished_after = 0;
    unsigned long long unfinished_frames = 0;
    unsigned long long faults = 0;
    std::string first_fault;  // naming its device when the run had several

    bool no_gpu() const { return tested > 0 && on_cpu == tested; }
};

TestedDevices tested_devices(const Json& devices) {
    TestedDevices summary;
    for (const Json& device : devices) {
        if (!text_of(device.value("start_error", Json())).empty()) {
            ++summary.untested;
            continue;
        }
        ++summary.tested;
        summary.on_cpu += device.at("device").at("cpu_rasteriser").get<bool>() ? 1 : 0;
        const Json& run = device.at("run");
        const std::string ended = text_of(run.at("ended"));
        // A failed device's time is when the failure was seen, which for a
        // hang is a hang timeout after its last frame.
        const Json& failure = run.value("failure", Json());
        const double ended_after = failure.is_object() && failure.value("seconds", Json()).is_number()
                                       ? failure["seconds"].get<double>()
                                       : run.at("elapsed_seconds").get<double>();
        if (!finished(ended) && ended_after >= summary.unfinished_after) {
            summary.unfinished = ended;
            summary.unfinished_after = ended_after;
            summary.unfinished_frames = run.at("frames_scanned").get<unsigned long long>();
        }
        const Json& device_faults = device.at("scanner_faults");
        summary.faults += device_faults.at("count").get<unsigned long long>();
        if (summary.first_fault.empty() && !device_faults.at("messages").empty()) {
            summary.first_fault = text_of(device_faults["messages"][0]);
            if (devices.size() > 1) summary.first_fault += " (on " + text_of(device.value("id", Json())) + ")";
        }
    }
    return summary;
}

// How the run stopped short, in words: "Interrupted after 5 min of 1 h", in
// frames for a run planned in frames; empty when every device ran its course.
// The counts are those of the device that stopped, never another's.
std::string stopped_words(const TestedDevices& tested, const Json& settings) {
    if (tested.unfinished.empty()) return "";
    const std::string planned = planned_length(settings);
    const bool frames = planned.find("frames") != std::string::npos;
    const std::string after =
        frames ? std::to_string(tested.unfinished_frames) : rounded_duration(tested.unfinished_after);
    return unfinished_words(tested.unfinished) + " after " + after + (planned.empty() ? "" : " of " + planned);
}

// A clean verdict's banner: a run that stopped short, or tested no GPU, never
// looks like a pass. Says whether the headline tells how the run stopped.
bool lead_with_clean(Banner& banner, bool no_gpu, const std::string& stopped) {
    const bool headline_stopped = !stopped.empty();
    if (headline_stopped) {
        banner.look = Verdict::incomplete;
        banner.headline = stopped;
        banner.lines.push_back("no GPU errors in the part that ran");
    }
    if (no_gpu) {
        if (banner.look == Verdict::clean) {
            banner.look = Verdict::no_gpu;
            banner.headline = "No GPU tested: CPU rasterisers only";
        } else {
            banner.lines.push_back("No GPU tested: CPU rasterisers only");
        }
        banner.lines.push_back("every device drew on the CPU; the run tested the tool, not graphics hardware");
    }
    return headline_stopped;
}

// The banner's colour and headline for the run's verdict (in `banner` as it
// stands), and the lines that belong with them. Says whether the headline
// tells how the run stopped (`stopped`), so that no line says it again.
bool lead_with_verdict(Banner& banner, const TestedDevices& tested, const std::string& stopped, bool several) {
    switch (banner.look) {
        case Verdict::scanner_fault:
            banner.headline = format("Scanner fault: %llu wrong result%s from the scanner module", tested.faults,
                                     tested.faults == 1 ? "" : "s");
            if (!tested.first_fault.empty()) banner.lines.push_back("first: " + tested.first_fault);
            return false;
        case Verdict::clean: return lead_with_clean(banner, tested.no_gpu(), stopped);
        case Verdict::incomplete:
            if (stopped.empty()) return false;
            banner.headline = stopped;
            return true;
        case Verdict::gpu_errors:
            // A device that hung, crashed or was lost says so first; its
            // verdict's line (and any GPU errors) follows.
            if (!gpu_failure(tested.unfinished)) return false;
            banner.headline = several ? "GPU failure: " + stopped : stopped;
            return true;
        default: return false;
    }
}

// A run that was to find the machine's GPUs (--device all) and found only
// CPU rasterisers ends 2 with every device run: what it lacks is a GPU, and
// the banner says that rather than "Not tested".
void lead_with_no_gpu_found(Banner& banner, const TestedDevices& tested, int exit_status) {
    if (exit_status != 2 || !tested.no_gpu() || tested.untested > 0) return;
    banner.look = Verdict::no_gpu;
    banner.headline = "No GPU tested: CPU rasterisers only";
}

// What CPU rasterisers mean for the run: none of it tested a GPU (a clean
// verdict's headline says so already), or part of it did not.
void add_rasteriser_lines(Banner& banner, const TestedDevices& tested, Verdict verdict) {
    if (tested.no_gpu() && verdict != Verdict::clean)
        banner.lines.push_back("every device was a CPU rasteriser: no GPU was tested");
    if (!tested.no_gpu() && tested.on_cpu > 0)
        banner.lines.push_back(format("%zu of %zu devices were CPU rasterisers and tested no GPU", tested.on_cpu,
                                      tested.tested));
}

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The verdict's own line, first, unless it only repeats the verdict's headline.
void add_verdict_line(Banner& banner, const std::string& result, const std::string& headline) {
    if (!result.empty() && lower_case(result) != lower_case(headline))
        banner.lines.insert(banner.lines.begin(), result);
}

// The banner: the run's verdict first, then what the reader must not miss
// about it: a run that did not run its course, and one that tested no GPU.
Banner banner_of(const Json& report) {
    const Json& devices = report.at("devices");
    const Json& settings = report.at("settings");
    const VerdictLook& look = look_of(report.at("verdict"));
    Banner banner{look.look, look.headline, {}, std::nullopt};
    const std::string result = text_of(report.at("verdict").at("result"));
    const TestedDevices tested = tested_devices(devices);
    const std::string stopped = stopped_words(tested, settings);
    if (!lead_with_verdict(banner, tested, stopped, devices.size() > 1) && !stopped.empty())
        banner.lines.push_back(stopped);
    lead_with_no_gpu_found(banner, tested, look.exit_status);
    add_rasteriser_lines(banner, tested, look.look);
    add_verdict_line(banner, result, look.headline);
    return banner;
}

// "vm: Vulkan llvmpipe, OpenGL llvmpipe, software", the first few devices by
// their API and name without the driver's details in brackets.
std::string devices_named(const Json& report) {
    const Json& devices = report.at("devices");
    std::string names;
    std::size_t named = 0;
    for (const Json& device : devices) {
        // Three devices are named and the rest counted: five give three names and " and 2 more".
        if (named == 3) {
            names += format(" and %zu more", devices.size() - named);
            break;
        }
        const Json& identity = device.at("device");
        std::string name = text_of(identity.at("name"));
        // Without a bracket, find gives npos and the whole name is kept.
        name = name.substr(0, name.find(" ("));
        const std::string api = text_of(identity.at("api"));
        // The API is left out when the name already begins with it, which an empty API always
        // satisfies, and for the software renderer.
        names += (named++ > 0 ? ", " : "") + (name.rfind(api, 0) == 0 || api == "software" ? name : api + " " + name);
    }
    return names;
}

// How far down a look puts a section among those of one exit status: a run
// that did not pass before one that did.
int look_rank(Verdict look) {
    switch (look) {
        case Verdict::scanner_fault: return 5;
        case Verdict::gpu_errors: return 4;
        case Verdict::not_tested: return 3;
        case Verdict::incomplete: return 2;
        case Verdict::no_gpu: return 1;
        case Verdict::clean: return 0;
    }
    return 0;
}

// The sections worst first, by the rank the run's own verdict is made of
// (its exit status); among equals a device that hung, crashed or was lost
// before one that only drew wrong pixels, then by the look the page gave
// it, else in the report's order. The reader meets the failure first.
void put_worst_first(std::vector<DeviceSection>& sections, const Json& devices) {
    struct Ranked {
        int status_rank;
        bool failed;
        int look;
        std::size_t index;
    };
    std::vector<Ranked> ranked;
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const Json& device = devices.at(index);
        const Json& run = device.value("run", Json());
        const bool failed = run.is_object() && gpu_failure(text_of(run.value("ended", Json())));
        ranked.push_back({verdict_rank(look_of(device.at("verdict")).exit_status), failed,
                          look_rank(sections[index].verdict), index});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& one, const Ranked& other) {
        if (one.status_rank != other.status_rank) return one.status_rank > other.status_rank;
        if (one.failed != other.failed) return one.failed;
        return one.look > other.look;
    });
    std::vector<DeviceSection> sorted;
    for (const Ranked& entry : ranked) sorted.push_back(std::move(sections[entry.index]));
    sections = std::move(sorted);
}

// The banner's link to the first section, when that device did not pass.
std::optional<FileLink> worst_device_link(const std::vector<DeviceSection>& sections) {
    if (sections.empty() || sections.front().verdict == Verdict::clean) return std::nullopt;
    const DeviceSection& worst = sections.front();
    const std::string label = worst.verdict_label.empty() ? worst.verdict_text : worst.verdict_label;
    return FileLink{"What to look at next on " + worst.name + " (" + label + ")", "#" + worst.id};
}

ReportPage page_of(const Json& report, const ReportPictures& pictures) {
    ReportPage page;
    const Json& host = report.at("host");
    const Json& settings = report.at("settings");
    page.heading = "artifact-scan stress on " + text_of(host.at("name"));
    const double start_utc = utc_seconds(text_of(host.at("started_utc")));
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
    PictureCache cache(pictures);
    for (const Json& device : report.at("devices"))
        page.devices.push_back(device_section(device, index++, several, settings, pictures, start_utc, cache));
    put_worst_first(page.devices, report.at("devices"));
    page.banner = banner_of(report);
    page.banner.worst_device = worst_device_link(page.devices);
    page.title = page.banner.headline + " \u2014 " + text_of(host.at("name")) + ": " + devices_named(report);
    return page;
}

}  // namespace

std::optional<std::string> report_html(const Json& report, const ReportPictures& pictures, std::string& error) {
    // Both keys are checked first because operator[] on a const object must not be given a missing
    // key.
    if (!report.is_object() || !report.contains("schema_version") || !report.contains("devices")) {
        error = "not an artifact-scan stress report";
        return std::nullopt;
    }
    // Compares JSON values with integers, so a version written as the string "3" is turned down
    // too.
    if (std::find(std::begin(readable_schema_versions), std::end(readable_schema_versions),
                  report["schema_version"]) == std::end(readable_schema_versions)) {
        error = "a report of schema version " + report["schema_version"].dump() + "; this tool reads versions 2 and 3";
        return std::nullopt;
    }
    // Page building reads required fields with at(), which throws if one is missing, as get() does
    // for a wrong type. Those JSON exceptions become the error text here; exceptions of other
    // kinds pass through to the caller.
    try {
        return render_report_page(page_of(report, pictures));
    } catch (const nlohmann::json::exception& problem) {
        error = std::string("not an artifact-scan stress report: ") + problem.what();
        return std::nullopt;
    }
}

}  // namespace artifact_scan
