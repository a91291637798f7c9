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
};

// A picture shown inline: PNG bytes, embedded in the page.
struct PageImage {
    std::string caption;
    std::string png;
    unsigned width = 0;
    unsigned height = 0;
};

using Facts = std::vector<std::pair<std::string, std::string>>;

// What one device's run showed.
struct DeviceSection {
    enum class Verdict { clean, gpu_errors, scanner_fault, not_tested };
    std::string title;
    Verdict verdict = Verdict::not_tested;
    std::string verdict_text;  // the verdict in words, with its counts
    Facts facts;               // device, driver, frames, ...
    std::vector<Chart> charts;
    std::optional<PageImage> heat_map;
    std::string heat_map_note;  // why there is none, when there is none
    std::vector<PageImage> evidence;
    std::string evidence_note;
};

// The report of a run as one page.
struct ReportPage {
    std::string title;
    DeviceSection::Verdict verdict = DeviceSection::Verdict::not_tested;  // of the whole run
    std::string verdict_text;
    Facts facts;  // host, start, duration, settings
    std::vector<DeviceSection> devices;
};

// The page as one self-contained HTML document: styles inline, charts as
// inline SVG, pictures as data: URIs, no script and nothing fetched, so it
// opens offline and can be attached to a ticket as it is.
std::string render_report_page(const ReportPage& page);

}  // namespace artifact_scan
