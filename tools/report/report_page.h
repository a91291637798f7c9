// SPDX-License-Identifier: MIT
// The page's content before it is HTML: the banner, the device sections
// with their facts, charts and pictures.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace artifact_scan {

// One line of a chart: a value per point in time.
struct ChartSeries {
    std::string name;
    std::string colour;  // CSS colour
    std::vector<double> values;
};

// Values over the run, one point per interval: `times` are seconds since
// the start, each series has a value per time. Counts per interval show as
// bars, rates and readings as lines.
struct Chart {
    enum class Style { lines, bars };
    std::string id;     // the element id, unique on the page
    std::string title;
    std::string unit;
    Style style = Style::lines;
    std::vector<double> times;
    std::vector<ChartSeries> series;
    bool counts = false;  // whole numbers: the value axis ticks whole steps only
    // When the run started, in seconds since 1970 (UTC), for wall-clock
    // times at the axis ends and on hover; unknown when not finite.
    double start_utc = std::numeric_limits<double>::quiet_NaN();
    bool sensors = false;  // the device's sensor readings, not the run's own counts
};

// A file beside the page: its name, and the link to it from the page.
struct FileLink {
    std::string name;
    std::string href;
};

// A picture shown inline: PNG bytes, embedded in the page.
struct PageImage {
    std::string caption;
    std::string png;
    unsigned width = 0;
    unsigned height = 0;
    // The full-size files the picture stands for; the picture links to the
    // first.
    std::vector<FileLink> files;
};

// The heat map's scale, drawn in the page beside the picture: GPU errors
// on the colour scale (stops from one hit to the most, as CSS colours),
// injected faults in their one colour.
struct HeatScale {
    std::vector<std::string> stops;
    std::vector<std::pair<double, std::string>> labels;  // where on the bar (0 to 1), and the number
    std::string gpu_errors_text;
    std::string injected_colour;
    std::string injected_text;  // empty when the run injected nothing
};

using Facts = std::vector<std::pair<std::string, std::string>>;

// One thing to look at next about a device that did not pass: a line of
// text, the command that shows it when there is one (to copy as it is), and
// links to the files or the places on the page it names.
struct NextStep {
    std::string text;
    std::string command;
    std::vector<FileLink> links;
};

// How a verdict looks: the banner's and badges' colour. A run that did not
// test a GPU, or did not run to its end, never looks like a pass.
enum class Verdict { clean, gpu_errors, scanner_fault, not_tested, incomplete, no_gpu };

// The class that gives a verdict its colour on a page, and the style rules
// of those classes, shared by the run's page and the fleet's.
const char* verdict_class(Verdict verdict);
extern const char* const verdict_styles;

// What one device's run showed.
struct DeviceSection {
    // The section's element id, unique on the page; the banner and the
    // overview link to it. Empty: "device-" and its place on the page.
    std::string id;
    std::string title;
    Verdict verdict = Verdict::not_tested;
    std::string verdict_text;  // the verdict in words, with its counts
    // Its row in the overview of a run on several devices.
    std::string name;
    std::string verdict_label;  // the verdict in a few words
    std::string frames;
    std::string frame_rate;
    std::string gpu_errors;
    Facts facts;  // device, driver, frames, ...
    // What to look at next, shown before the facts; empty for a pass.
    std::vector<NextStep> next_steps;
    std::vector<Chart> charts;
    std::string sensors_note;  // why there are no sensor charts, where the report says
    std::optional<PageImage> heat_map;
    std::optional<HeatScale> heat_scale;
    std::string heat_map_note;  // why there is none, when there is none
    std::vector<PageImage> evidence;
    std::string evidence_note;
};

// The banner at the top: what the run showed, in one headline and a few
// lines under it.
struct Banner {
    Verdict look = Verdict::not_tested;
    std::string headline;
    std::vector<std::string> lines;
    // The section of the device the reader must look at first (the worst
    // verdict's), when one did not pass: its words and "#" and its id.
    std::optional<FileLink> worst_device;
};

// The report of a run as one page.
struct ReportPage {
    std::string title;    // the document's: verdict, host and devices
    std::string heading;  // the run's section
    Banner banner;
    Facts facts;  // host, start, duration, settings
    std::vector<DeviceSection> devices;
};

// The page as one self-contained HTML document: styles inline, charts as
// inline SVG, pictures as data: URIs, no script and nothing fetched, so it
// opens offline and can be attached to a ticket as it is. A run on several
// devices opens with an overview table linking to each device's section.
// Sections come in the order given (report_html puts the worst first).
std::string render_report_page(const ReportPage& page);

}  // namespace artifact_scan
