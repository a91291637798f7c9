// The page's HTML: the verdict, each device's section, its charts and
// pictures.

#include "report/report_page.h"

#include "report/html_text.h"
#include "report/svg_chart.h"

namespace artifact_scan {

namespace {

// Nothing may be fetched: the page must read the same offline, attached to
// a ticket, years later. The policy makes the browser refuse anything that
// is not inline.
constexpr const char* page_head = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

constexpr const char* page_style = R"(<style>
:root { color-scheme: light; --ink: #1d2128; --muted: #5b6270; --line: #d8dce3; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink); background: #f5f6f8; }
main { max-width: 1100px; margin: 0 auto; padding: 0 20px 40px; }
.banner { padding: 22px 20px; color: #fff; }
.banner h1 { margin: 0 auto; max-width: 1060px; font-size: 28px; }
.banner p { margin: 4px auto 0; max-width: 1060px; font-size: 17px; }
.verdict-clean { background: #1f7a45; }
.verdict-gpu-errors { background: #b3261e; }
.verdict-scanner-fault { background: #6b3fa0; }
.verdict-not-tested { background: #5b6270; }
section { background: #fff; border: 1px solid var(--line); border-radius: 8px; margin: 18px 0; padding: 14px 18px; }
h2 { font-size: 19px; margin: 4px 0 10px; }
h3 { font-size: 16px; margin: 16px 0 6px; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 3px 16px; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
.device-verdict { display: inline-block; color: #fff; border-radius: 4px; padding: 2px 10px; margin-bottom: 10px; }
figure { margin: 12px 0; }
figcaption { font-weight: 600; margin-bottom: 4px; }
svg.chart { width: 100%; height: auto; display: block; }
svg.chart .grid { stroke: #eceef2; }
svg.chart .axis { stroke: #9aa1ad; }
svg.chart .tick, svg.chart .unit, svg.chart .empty { font-size: 11px; fill: var(--muted); }
svg.chart .series { stroke-width: 1.6; }
.legend span { display: inline-block; margin-right: 14px; font-size: 13px; color: var(--muted); }
.legend i { display: inline-block; width: 12px; height: 12px; border-radius: 2px; margin-right: 5px; vertical-align: -1px; }
img.picture { max-width: 100%; height: auto; image-rendering: pixelated; border: 1px solid var(--line); }
.evidence { display: flex; flex-wrap: wrap; gap: 12px; }
.evidence figure { margin: 0; width: 340px; }
.evidence figcaption { font-weight: normal; font-size: 13px; color: var(--muted); }
.note { color: var(--muted); }
footer { color: var(--muted); font-size: 13px; }
</style>
)";

const char* verdict_class(DeviceSection::Verdict verdict) {
    switch (verdict) {
        case DeviceSection::Verdict::clean: return "verdict-clean";
        case DeviceSection::Verdict::gpu_errors: return "verdict-gpu-errors";
        case DeviceSection::Verdict::scanner_fault: return "verdict-scanner-fault";
        case DeviceSection::Verdict::not_tested: return "verdict-not-tested";
    }
    return "verdict-not-tested";
}

const char* verdict_title(DeviceSection::Verdict verdict) {
    switch (verdict) {
        case DeviceSection::Verdict::clean: return "No GPU errors";
        case DeviceSection::Verdict::gpu_errors: return "GPU errors";
        case DeviceSection::Verdict::scanner_fault: return "Scanner fault";
        case DeviceSection::Verdict::not_tested: return "Not tested";
    }
    return "Not tested";
}

void add_facts(std::string& html, const Facts& facts) {
    if (facts.empty()) return;
    html += "<dl>";
    for (const auto& [name, value] : facts) html += "<dt>" + html_escape(name) + "</dt><dd>" + html_escape(value) + "</dd>";
    html += "</dl>\n";
}

std::string image_tag(const PageImage& image, const std::string& id, const std::string& alt) {
    std::string tag = "<img class=\"picture\"";
    if (!id.empty()) tag += " id=\"" + html_escape(id) + "\"";
    tag += " alt=\"" + html_escape(alt) + "\"";
    if (image.width > 0 && image.height > 0)
        tag += " width=\"" + std::to_string(image.width) + "\" height=\"" + std::to_string(image.height) + "\"";
    return tag + " src=\"data:image/png;base64," + base64(image.png) + "\">";
}

void add_chart(std::string& html, const Chart& chart) {
    html += "<figure class=\"chart-figure\" id=\"" + html_escape(chart.id) + "\"><figcaption>" +
            html_escape(chart.title) + "</figcaption><div class=\"legend\">";
    for (const ChartSeries& series : chart.series)
        html += "<span><i style=\"background:" + html_escape(series.colour) + "\"></i>" + html_escape(series.name) +
                "</span>";
    html += "</div>" + render_svg_chart(chart) + "</figure>\n";
}

void add_device(std::string& html, const DeviceSection& device, std::size_t index) {
    const std::string id = "device-" + std::to_string(index);
    html += "<section class=\"device\" id=\"" + id + "\"><h2>" + html_escape(device.title) + "</h2>";
    html += "<div class=\"device-verdict " + std::string(verdict_class(device.verdict)) + "\">" +
            html_escape(device.verdict_text.empty() ? verdict_title(device.verdict) : device.verdict_text) + "</div>\n";
    add_facts(html, device.facts);
    for (const Chart& chart : device.charts) add_chart(html, chart);
    html += "<h3>Heat map</h3>";
    if (device.heat_map)
        html += "<figure>" + image_tag(*device.heat_map, id + "-heat-map", device.heat_map->caption) +
                "<figcaption class=\"note\">" + html_escape(device.heat_map->caption) + "</figcaption></figure>\n";
    else
        html += "<p class=\"note\">" + html_escape(device.heat_map_note.empty() ? "no heat map" : device.heat_map_note) +
                "</p>\n";
    html += "<h3>Evidence</h3>";
    if (!device.evidence.empty()) {
        html += "<div class=\"evidence\">";
        for (const PageImage& image : device.evidence)
            html += "<figure>" + image_tag(image, "", image.caption) + "<figcaption>" + html_escape(image.caption) +
                    "</figcaption></figure>";
        html += "</div>\n";
    }
    if (!device.evidence_note.empty() || device.evidence.empty())
        html += "<p class=\"note\">" +
                html_escape(device.evidence_note.empty() ? "no frames kept as evidence" : device.evidence_note) +
                "</p>\n";
    html += "</section>\n";
}

}  // namespace

std::string render_report_page(const ReportPage& page) {
    std::string html = page_head;
    html += "<title>" + html_escape(page.title) + "</title>\n";
    html += page_style;
    html += "</head>\n<body>\n";
    html += "<header class=\"banner " + std::string(verdict_class(page.verdict)) + "\" id=\"verdict\"><h1>" +
            verdict_title(page.verdict) + "</h1><p>" + html_escape(page.verdict_text) + "</p></header>\n<main>\n";
    html += "<section id=\"run\"><h2>" + html_escape(page.title) + "</h2>";
    add_facts(html, page.facts);
    html += "</section>\n";
    for (std::size_t index = 0; index < page.devices.size(); ++index) add_device(html, page.devices[index], index);
    html += "<footer>Made by artifact-scan; the page is self-contained and opens offline.</footer>\n";
    html += "</main>\n</body>\n</html>\n";
    return html;
}

}  // namespace artifact_scan
