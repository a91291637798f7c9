// SPDX-License-Identifier: MIT
// The page's HTML: the verdict, each device's section, its charts and
// pictures.

#include "report/report_page.h"

#include <algorithm>
#include <cstdio>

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

// The class names here are matched by hand with those in the markup built below, so renaming one
// means changing both places. The chart rules reach into the SVG because it is written inline; a
// linked image would not take them. The banner and the device verdict get white text but no
// background here: that comes from the verdict class in verdict_styles, without which the text
// would be white on near white.
constexpr const char* page_style = R"(<style>
:root { color-scheme: light; --ink: #1d2128; --muted: #5b6270; --line: #d8dce3; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink); background: #f5f6f8; }
main { max-width: 1100px; margin: 0 auto; padding: 0 20px 40px; }
.banner { padding: 22px 20px; color: #fff; }
.banner h1 { margin: 0 auto; max-width: 1060px; font-size: 28px; }
.banner p { margin: 4px auto 0; max-width: 1060px; font-size: 17px; }
.banner ul { margin: 6px auto 0; max-width: 1060px; padding-left: 20px; font-size: 15px; }
.banner .jump { margin: 10px auto 0; max-width: 1060px; font-size: 15px; }
.banner a { color: #fff; font-weight: 600; }
.next-steps { background: #f7f8fa; border-left: 4px solid #9aa1ad; border-radius: 4px; padding: 6px 12px; margin: 0 0 12px; }
.next-steps h3 { margin: 2px 0 4px; }
.next-steps ul { margin: 0; padding-left: 18px; }
.next-steps li { margin: 2px 0; }
.next-steps code { display: block; width: fit-content; max-width: 100%; font: 13px/1.4 ui-monospace, "DejaVu Sans Mono", monospace; background: #eceef2; padding: 1px 6px; border-radius: 3px; overflow-wrap: anywhere; }
.next-steps .links a { margin-right: 10px; overflow-wrap: anywhere; }
table.overview { border-collapse: collapse; width: 100%; font-size: 14px; }
table.overview th, table.overview td { text-align: left; padding: 5px 10px; border-bottom: 1px solid var(--line); }
table.overview td.number { text-align: right; font-variant-numeric: tabular-nums; }
table.overview th.number { text-align: right; }
table.overview .device-verdict { margin: 0; font-size: 13px; }
.heat-scale { display: flex; flex-wrap: wrap; align-items: center; gap: 6px 18px; font-size: 13px; color: var(--muted); margin: 6px 0; }
.heat-bar { position: relative; width: 260px; height: 14px; border-radius: 2px; margin-bottom: 16px; }
.heat-bar span { position: absolute; top: 16px; transform: translateX(-50%); font-size: 12px; color: var(--ink); }
.heat-bar span:first-child { transform: none; }
.heat-bar span:last-child { transform: translateX(-100%); }
.swatch { display: inline-block; width: 14px; height: 14px; border-radius: 2px; vertical-align: -2px; margin-right: 5px; }
.files { display: flex; flex-wrap: wrap; gap: 0 10px; }
.files a { min-width: 0; max-width: 100%; overflow-wrap: anywhere; }
.heat-map figcaption { font-weight: normal; }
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
svg.chart .clock { fill: var(--ink); }
svg.chart .series { stroke-width: 1.6; }
svg.chart .point { stroke: #fff; stroke-width: 1; }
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

// Writes the pairs as a definition list in the order `facts` holds them, laid out in two columns
// by the style. With no facts it appends nothing, so callers need not check first and no empty
// list is left in the page.
void add_facts(std::string& html, const Facts& facts) {
    if (facts.empty()) return;
    html += "<dl>";
    for (const auto& [name, value] : facts) html += "<dt>" + html_escape(name) + "</dt><dd>" + html_escape(value) + "</dd>";
    html += "</dl>\n";
}

// `zoom`: a whole factor the picture is shown larger by, pixels kept sharp.
std::string image_tag(const PageImage& image, const std::string& id, const std::string& alt, unsigned zoom = 1) {
    // html_escape is used for text and inside double-quoted attributes alike, here and in the
    // other functions, so it has to cover the double quote as well as the angle brackets and
    // ampersand.
    std::string tag = "<img class=\"picture\"";
    // Evidence thumbnails pass an empty id and get no id attribute.
    if (!id.empty()) tag += " id=\"" + html_escape(id) + "\"";
    tag += " alt=\"" + html_escape(alt) + "\"";
    // With either side zero the size counts as not known and both attributes are left out, so the
    // browser takes the size from the picture itself. Otherwise they hold the zoomed size: 200 by
    // 100 at zoom 3 is written as 600 by 300. The style still caps the width at the column and
    // scales the height with it.
    if (image.width > 0 && image.height > 0)
        tag += " width=\"" + std::to_string(image.width * zoom) + "\" height=\"" + std::to_string(image.height * zoom) +
               "\"";
    // The picture has to be inline: the page's policy allows images from data addresses and no
    // other source.
    tag += " src=\"data:image/png;base64," + base64(image.png) + "\">";
    // Without files the bare picture is returned; with files, the first one is what a click on the
    // picture opens. Its order in `files` therefore matters, while file_links lists all of them.
    if (image.files.empty()) return tag;
    return "<a href=\"" + html_escape(image.files.front().href) + "\">" + tag + "</a>";
}

// Links to the full-size files, named as they are.
std::string file_links(const PageImage& image) {
    // An empty string rather than an empty box lets callers append the result without a check.
    if (image.files.empty()) return "";
    std::string links = "<div class=\"files\">";
    for (const FileLink& file : image.files)
        links += "<a href=\"" + html_escape(file.href) + "\">" + html_escape(file.name) + "</a>";
    return links + "</div>";
}

// Draws up to three parts: the colour bar with its labels when there are stops, the GPU error text
// in any case, and a swatch with its text when injected faults have a text to show.
void add_heat_scale(std::string& html, const HeatScale& scale) {
    html += "<div class=\"heat-scale\">";
    if (!scale.stops.empty()) {
        // A CSS gradient is written with at least two colours, so a single stop is doubled: one
        // stop "red" gives "red,red", a flat bar. The loop below then skips that case, and for two
        // or more stops joins them with commas, as in "red,blue".
        std::string gradient = scale.stops.size() == 1 ? scale.stops.front() + "," + scale.stops.front() : "";
        for (std::size_t at = 0; at < scale.stops.size() && scale.stops.size() > 1; ++at)
            gradient += (at > 0 ? "," : "") + scale.stops[at];
        html += "<div class=\"heat-bar\" style=\"background:linear-gradient(to right," + html_escape(gradient) + ")\">";
        // Labels must come in order from left to right. The style centres each on its position,
        // except that the first starts there and the last ends there, which keeps the end labels
        // from sticking out of the bar. A lone label is both first and last, and the later rule
        // for the last one wins.
        for (const auto& [where, label] : scale.labels) {
            char left[16];
            // `where` is a fraction of the bar's width, so 0.25 becomes "25.0%". For 0 to 1 the
            // longest result is "100.0%", which fits the buffer with room to spare.
            std::snprintf(left, sizeof left, "%.1f%%", where * 100);
            html += "<span style=\"left:" + std::string(left) + "\">" + html_escape(label) + "</span>";
        }
        html += "</div>";
    }
    html += "<span class=\"gpu-scale\">" + html_escape(scale.gpu_errors_text) + "</span>";
    if (!scale.injected_text.empty())
        html += "<span class=\"injected-scale\"><i class=\"swatch\" style=\"background:" +
                html_escape(scale.injected_colour) + "\"></i>" + html_escape(scale.injected_text) + "</span>";
    html += "</div>\n";
}

// The legend is built from the same series as the drawing, each name beside a square of its
// colour. The SVG from render_svg_chart goes in as markup and is not escaped here, so escaping
// text within it is that function's job.
void add_chart(std::string& html, const Chart& chart) {
    html += "<figure class=\"chart-figure\" id=\"" + html_escape(chart.id) + "\"><figcaption>" +
            html_escape(chart.title) + "</figcaption><div class=\"legend\">";
    for (const ChartSeries& series : chart.series)
        html += "<span><i style=\"background:" + html_escape(series.colour) + "\"></i>" + html_escape(series.name) +
                "</span>";
    html += "</div>" + render_svg_chart(chart) + "</figure>\n";
}

// The one rule for a device's anchor. The overview table links to it and add_device sets it, so
// both must call this with the same index, counted from 0: a second device without an id becomes
// "device-1". The ids of the section's parts are built from it, so it should differ between
// devices.
std::string section_id(const DeviceSection& device, std::size_t index) {
    return device.id.empty() ? "device-" + std::to_string(index) : device.id;
}

// Used for the links in the next steps and for the banner's jump to the worst device; both the
// address and the visible name are escaped.
std::string link_tag(const FileLink& link) {
    return "<a href=\"" + html_escape(link.href) + "\">" + html_escape(link.name) + "</a>";
}

// What to look at next, where the reader's eye lands first in the section.
void add_next_steps(std::string& html, const std::vector<NextStep>& steps, const std::string& id) {
    // No steps, no box: the heading would otherwise stand over an empty list.
    if (steps.empty()) return;
    html += "<div class=\"next-steps\" id=\"" + html_escape(id) + "-next\"><h3>What to look at next</h3><ul>";
    for (const NextStep& step : steps) {
        html += "<li>" + html_escape(step.text);
        if (!step.links.empty()) {
            html += " <span class=\"links\">";
            for (const FileLink& link : step.links) html += link_tag(link);
            html += "</span>";
        }
        // The command is shown as text on a line of its own, since the style makes code a block
        // there.
        if (!step.command.empty()) html += "<code>" + html_escape(step.command) + "</code>";
        html += "</li>";
    }
    html += "</ul></div>\n";
}

// Appends one whole section, from the verdict down to the evidence. Charts, notes and next steps
// appear only when there is something to show, but the heat map and evidence headings are written
// in any case, each with a note in place of missing pictures.
void add_device(std::string& html, const DeviceSection& device, std::size_t index) {
    const std::string id = section_id(device, index);
    html += "<section class=\"device\" id=\"" + html_escape(id) + "\"><h2>" + html_escape(device.title) + "</h2>";
    // The verdict class is a plain C string, and two of those cannot be joined with a plus, hence
    // the conversion to std::string.
    html += "<div class=\"device-verdict " + std::string(verdict_class(device.verdict)) + "\">" +
            html_escape(device.verdict_text) + "</div>\n";
    add_next_steps(html, device.next_steps, id);
    add_facts(html, device.facts);
    for (const Chart& chart : device.charts) add_chart(html, chart);
    if (!device.sensors_note.empty())
        html += "<p class=\"note sensors-missing\">" + html_escape(device.sensors_note) + "</p>\n";
    html += "<h3>Heat map</h3>";
    if (device.heat_map) {
        // A small frame's map shown at a whole multiple, so single dots show.
        const unsigned width = device.heat_map->width;
        // Whole-number division, capped at 4: a width of 100 gives 6 and is cut to 4, 200 gives 3,
        // 320 gives 2, and 400 gives 1. A width of 0 is tested first, which avoids dividing by it,
        // and maps of 640 or wider stay at 1.
        const unsigned zoom = width > 0 && width < 640 ? std::min(640 / width, 4u) : 1;
        html += "<figure class=\"heat-map\">" +
                image_tag(*device.heat_map, id + "-heat-map", device.heat_map->caption, std::max(zoom, 1u));
        // The scale is written only along with a map, inside the same figure; without a map it
        // would explain nothing.
        if (device.heat_scale) add_heat_scale(html, *device.heat_scale);
        html += "<figcaption class=\"note\">" + html_escape(device.heat_map->caption) + "</figcaption>" +
                file_links(*device.heat_map) + "</figure>\n";
    } else {
        html += "<p class=\"note\">" + html_escape(device.heat_map_note.empty() ? "no heat map" : device.heat_map_note) +
                "</p>\n";
    }
    // The id is set even when no frames were kept, so a link to the evidence lands on the heading
    // and the note below it.
    html += "<h3 id=\"" + html_escape(id) + "-evidence\">Evidence</h3>";
    if (!device.evidence.empty()) {
        html += "<div class=\"evidence\">";
        for (const PageImage& image : device.evidence)
            html += "<figure>" + image_tag(image, "", image.caption) + "<figcaption>" + html_escape(image.caption) +
                    file_links(image) + "</figcaption></figure>";
        html += "</div>\n";
    }
    // The note can also stand beside pictures, for instance to say that more frames exist.
    // Pictures without a note get no paragraph; no pictures and no note get the fixed sentence.
    if (!device.evidence_note.empty() || device.evidence.empty())
        html += "<p class=\"note\">" +
                html_escape(device.evidence_note.empty() ? "no frames kept as evidence" : device.evidence_note) +
                "</p>\n";
    html += "</section>\n";
}

// One row a device, each linking to its section.
void add_overview(std::string& html, const std::vector<DeviceSection>& devices) {
    // Called only for two or more devices. The figures are texts already formatted by whoever
    // filled the section, so they are escaped like other text and merely aligned right.
    html += "<section id=\"overview\"><h2>Devices</h2><table class=\"overview\"><thead><tr><th>Device</th>"
            "<th class=\"number\">Frames</th><th class=\"number\">Frames/s</th><th class=\"number\">GPU errors</th>"
            "<th>Verdict</th></tr></thead><tbody>";
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const DeviceSection& device = devices[index];
        // The index must be the device's place in the same list that render_report_page walks, or
        // links to devices without an id would miss. The cell shows the short label, with the full
        // verdict as its tooltip; when there is no label the full text is shown in its place.
        html += "<tr><td><a href=\"#" + html_escape(section_id(device, index)) + "\">" + html_escape(device.name) +
                "</a></td><td class=\"number\">" + html_escape(device.frames) + "</td><td class=\"number\">" +
                html_escape(device.frame_rate) + "</td><td class=\"number\">" + html_escape(device.gpu_errors) +
                "</td><td><span class=\"device-verdict " + verdict_class(device.verdict) + "\" title=\"" +
                html_escape(device.verdict_text) + "\">" +
                html_escape(device.verdict_label.empty() ? device.verdict_text : device.verdict_label) +
                "</span></td></tr>";
    }
    html += "</tbody></table></section>\n";
}

}  // namespace

// Maps a verdict to the class that colours both the banner and the device badges. Each name
// returned needs a rule in verdict_styles, so a new verdict means a change in both.
const char* verdict_class(Verdict verdict) {
    switch (verdict) {
        case Verdict::clean: return "verdict-clean";
        case Verdict::gpu_errors: return "verdict-gpu-errors";
        case Verdict::scanner_fault: return "verdict-scanner-fault";
        case Verdict::not_tested: return "verdict-not-tested";
        case Verdict::incomplete: return "verdict-incomplete";
        case Verdict::no_gpu: return "verdict-no-gpu";
    }
    // Reached only by a value outside the cases above. It falls back to the grey look, so an
    // unknown verdict cannot appear as a green pass. With no default in the switch, compilers can
    // warn when a new verdict is left out.
    return "verdict-not-tested";
}

// A pass is green only where a GPU was tested and ran its course; no other
// verdict shares its colour.
const char* const verdict_styles = R"(<style>
.verdict-clean { background: #1f7a45; }
.verdict-gpu-errors { background: #b3261e; }
.verdict-scanner-fault { background: #6b3fa0; }
.verdict-not-tested { background: #5b6270; }
.verdict-incomplete { background: #a35200; }
.verdict-no-gpu { background: #8a5a00; }
</style>
)";

// Builds the page from top to bottom in one string: head and styles, banner, run facts, devices,
// footer. The helpers append to that string, so the order of calls is the order on the page.
std::string render_report_page(const ReportPage& page) {
    std::string html = page_head;
    html += "<title>" + html_escape(page.title) + "</title>\n";
    html += page_style;
    // The head element opened in page_head is still open here, so both style blocks land inside it
    // before it is closed on the next line.
    html += verdict_styles;
    html += "</head>\n<body>\n";
    html += "<header class=\"banner " + std::string(verdict_class(page.banner.look)) + "\" id=\"verdict\"><h1>" +
            html_escape(page.banner.headline) + "</h1>";
    if (!page.banner.lines.empty()) {
        html += "<ul>";
        for (const std::string& line : page.banner.lines) html += "<li>" + html_escape(line) + "</li>";
        html += "</ul>";
    }
    // The link's address comes ready made with the page, so if it points at a device section it
    // has to use the id that section_id gives.
    if (page.banner.worst_device)
        html += "<p class=\"jump\">" + link_tag(*page.banner.worst_device) + "</p>";
    html += "</header>\n<main>\n";
    // A single device needs no table, as its section follows right after the run's facts.
    if (page.devices.size() > 1) add_overview(html, page.devices);
    html += "<section id=\"run\"><h2>" + html_escape(page.heading) + "</h2>";
    add_facts(html, page.facts);
    html += "</section>\n";
    // With no devices the loop writes nothing, and the page is just the banner, the run section
    // and the footer.
    for (std::size_t index = 0; index < page.devices.size(); ++index) add_device(html, page.devices[index], index);
    html += "<footer>Made by artifact-scan; the page is self-contained and opens offline.</footer>\n";
    html += "</main>\n</body>\n</html>\n";
    return html;
}

}  // namespace artifact_scan
