// Charts over the run as inline SVG.

#include "report/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "report/html_text.h"

namespace artifact_scan {

namespace {

constexpr double chart_width = 720;
constexpr double chart_height = 220;
constexpr double left_margin = 58;
constexpr double right_margin = 30;
constexpr double top_margin = 12;
constexpr double bottom_margin = 34;
constexpr std::size_t most_points = 720;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about
// `parts` pieces.
double round_step(double range, int parts) {
    if (range <= 0) return 1;
    const double rough = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (rough <= factor * power) return factor * power;
    return 10 * power;
}

std::string time_label(double seconds, double span) {
    if (span < 180) return number(seconds) + " s";
    if (span < 3 * 3600) return number(seconds / 60) + " min";
    return number(seconds / 3600) + " h";
}

// Ticks of time in whole seconds, minutes or hours, whichever the labels use.
double time_step(double span) {
    const double unit = span < 180 ? 1 : span < 3 * 3600 ? 60 : 3600;
    return round_step(span / unit, 6) * unit;
}

struct Thinned {
    std::vector<double> times;
    std::vector<std::vector<double>> values;  // per series
};

Thinned thin(const Chart& chart) {
    Thinned thinned;
    const std::size_t points = chart.times.size();
    const std::size_t per_bucket = points <= most_points ? 1 : (points + most_points - 1) / most_points;
    thinned.values.resize(chart.series.size());
    for (std::size_t start = 0; start < points; start += per_bucket) {
        const std::size_t end = std::min(points, start + per_bucket);
        thinned.times.push_back(chart.times[end - 1]);
        for (std::size_t which = 0; which < chart.series.size(); ++which) {
            const std::vector<double>& values = chart.series[which].values;
            double kept = 0;
            std::size_t counted = 0;
            for (std::size_t at = start; at < end && at < values.size(); ++at, ++counted)
                kept = chart.style == Chart::Style::bars ? std::max(kept, values[at]) : kept + values[at];
            if (chart.style == Chart::Style::lines && counted > 0) kept /= static_cast<double>(counted);
            thinned.values[which].push_back(kept);
        }
    }
    return thinned;
}

}  // namespace

std::string render_svg_chart(const Chart& chart) {
    const Thinned data = thin(chart);
    const double plot_width = chart_width - left_margin - right_margin;
    const double plot_height = chart_height - top_margin - bottom_margin;
    const double span = data.times.empty() ? 1 : std::max(data.times.back(), 1e-9);
    double top = 0;
    for (const auto& values : data.values)
        for (const double value : values) top = std::max(top, value);
    const double y_step = round_step(top > 0 ? top : 1, 4);
    const double y_top = std::max(y_step, std::ceil(top / y_step) * y_step);
    const auto x_of = [&](double time) { return left_margin + plot_width * time / span; };
    const auto y_of = [&](double value) { return top_margin + plot_height * (1 - value / y_top); };

    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + number(chart_width) + " " + number(chart_height) +
                      "\" role=\"img\" aria-label=\"" + html_escape(chart.title) + "\"><title>" +
                      html_escape(chart.title) + "</title>";
    // Grid and value axis.
    for (double value = 0; value <= y_top * (1 + 1e-9); value += y_step) {
        const std::string y = number(y_of(value));
        svg += "<line class=\"grid\" x1=\"" + number(left_margin) + "\" x2=\"" + number(chart_width - right_margin) +
               "\" y1=\"" + y + "\" y2=\"" + y + "\"/>";
        svg += "<text class=\"tick\" x=\"" + number(left_margin - 6) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + number(value) + "</text>";
    }
    if (!chart.unit.empty())
        svg += "<text class=\"unit\" x=\"12\" y=\"" + number(top_margin + plot_height / 2) +
               "\" text-anchor=\"middle\" transform=\"rotate(-90 12 " + number(top_margin + plot_height / 2) + ")\">" +
               html_escape(chart.unit) + "</text>";
    // Time axis.
    const double t_step = time_step(span);
    for (double time = 0; time <= span * (1 + 1e-9); time += t_step)
        svg += "<text class=\"tick\" x=\"" + number(x_of(time)) + "\" y=\"" +
               number(chart_height - bottom_margin + 16) + "\" text-anchor=\"middle\">" + time_label(time, span) +
               "</text>";
    svg += "<line class=\"axis\" x1=\"" + number(left_margin) + "\" x2=\"" + number(chart_width - right_margin) +
           "\" y1=\"" + number(y_of(0)) + "\" y2=\"" + number(y_of(0)) + "\"/>";

    if (data.times.empty()) {
        svg += "<text class=\"empty\" x=\"" + number(left_margin + plot_width / 2) + "\" y=\"" +
               number(top_margin + plot_height / 2) + "\" text-anchor=\"middle\">no intervals recorded</text>";
    } else if (chart.style == Chart::Style::lines) {
        for (std::size_t which = 0; which < chart.series.size(); ++which) {
            std::string points;
            for (std::size_t at = 0; at < data.times.size(); ++at)
                points += number(x_of(data.times[at])) + "," + number(y_of(data.values[which][at])) + " ";
            svg += "<polyline class=\"series\" fill=\"none\" stroke=\"" + html_escape(chart.series[which].colour) +
                   "\" points=\"" + points + "\"><title>" + html_escape(chart.series[which].name) +
                   "</title></polyline>";
        }
    } else {
        // Each interval's bars side by side, between its start and its end.
        const std::size_t series = std::max<std::size_t>(1, chart.series.size());
        for (std::size_t at = 0; at < data.times.size(); ++at) {
            const double start = at == 0 ? 0 : data.times[at - 1];
            const double slot = (x_of(data.times[at]) - x_of(start)) / static_cast<double>(series);
            for (std::size_t which = 0; which < chart.series.size(); ++which) {
                const double value = data.values[which][at];
                if (value <= 0) continue;
                svg += "<rect class=\"bar\" fill=\"" + html_escape(chart.series[which].colour) + "\" x=\"" +
                       number(x_of(start) + slot * static_cast<double>(which)) + "\" y=\"" + number(y_of(value)) +
                       "\" width=\"" + number(std::max(slot, 0.5)) + "\" height=\"" +
                       number(y_of(0) - y_of(value)) + "\"><title>" + html_escape(chart.series[which].name) + ": " +
                       number(value) + " by " + time_label(data.times[at], span) + "</title></rect>";
            }
        }
    }
    svg += "</svg>";
    return svg;
}

}  // namespace artifact_scan
