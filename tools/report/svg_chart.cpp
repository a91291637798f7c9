// SPDX-License-Identifier: MIT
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
constexpr double chart_height = 232;
constexpr double left_margin = 58;
constexpr double right_margin = 30;
constexpr double top_margin = 12;
constexpr double bottom_margin = 46;
constexpr std::size_t most_points = 720;
// Up to this many points a line's points are marked too: a short run's few
// values read off the dots, and a line of one point (a run that ended at
// its start) still shows.
constexpr std::size_t most_marked_points = 12;
// Below this a value is drawn as nothing: no reading or count is that small,
// and a step derived from it would underflow.
constexpr double smallest_drawn = 1e-300;

// Serves coordinates, labels and hover text alike, so it stays short: at most two decimals, or
// three significant digits from a million up and for nonzero values under 0.01. So 3 gives "3",
// 2.5 gives "2.5" and 1234567 gives "1.23e+06".
std::string number(double value) {
    char text[32];
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
    if (value != 0 && (std::fabs(value) >= 1e6 || std::fabs(value) < 0.01)) {
        std::snprintf(text, sizeof text, "%.3g", value);
        return text;
    }
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    // Negative zero prints as "-0.00", which trims to "-0".
    return shown == "-0" ? "0" : shown;
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` (finite, at
// least smallest_drawn) into about `parts` pieces.
double round_step(double range, int parts) {
    // A range of 7 in 4 parts is 1.75 each; the power is 1, and the first factor that reaches 1.75
    // makes the step 2.
    const double rough = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (rough <= factor * power) return factor * power;
    return 10 * power;
}

// Ticks at 0, step, ... up to `ticks` steps; `top` is where the axis ends.
struct Axis {
    double step = 1;
    int ticks = 1;
    double top = 1;
};

// Round ticks from zero to at least `highest` (the largest finite value, or
// anything else for none): a few of them whatever the value, since a step
// that overflows or underflows would give endless or no ticks.
Axis value_axis(double highest, bool whole) {
    if (!std::isfinite(highest) || highest < smallest_drawn) highest = 1;
    Axis axis;
    axis.step = round_step(highest, 4);
    // Counts get no fractional ticks: a highest count of 1 gives a step of 0.5, raised here to 1.
    if (whole) axis.step = std::max(1.0, std::round(axis.step));
    // The tiny reduction stops a rounding error just above a whole quotient from adding an empty
    // step. A highest of 7 has step 2 and 4 ticks, so the axis ends at 8.
    axis.ticks = std::clamp(static_cast<int>(std::ceil(highest / axis.step * (1 - 1e-12))), 1, 8);
    axis.top = axis.step * axis.ticks;
    if (!std::isfinite(axis.top)) {
        // Near the largest double the next round tick does not exist.
        axis.ticks = std::max(1, static_cast<int>(std::floor(highest / axis.step)));
        // Here the last tick lies below the axis end: 1.7e308 has step 5e307 and 3 ticks, up to
        // 1.5e308.
        axis.top = highest;
    }
    return axis;
}

// The unit follows the span and not the moment, so the labels of one axis agree: on a 600 s run,
// 120 s reads "2 min".
std::string time_label(double seconds, double span) {
    if (span < 180) return number(seconds) + " s";
    if (span < 3 * 3600) return number(seconds / 60) + " min";
    return number(seconds / 3600) + " h";
}

// Ticks of time in whole seconds, minutes or hours, whichever the labels use.
double time_step(double span) {
    // These limits must match those in time_label(), or ticks would fall on odd fractions of the
    // shown unit. A 600 s span counts as 10 minutes, cut into steps of 2 minutes, or 120 s.
    const double unit = span < 180 ? 1 : span < 3 * 3600 ? 60 : 3600;
    return round_step(std::max(span / unit, smallest_drawn), 6) * unit;
}

// The time of day in UTC, "hh:mm:ss UTC", of a moment in seconds since 1970.
std::string utc_clock(double moment) {
    const auto whole = static_cast<long long>(std::floor(moment));
    // The second modulo keeps moments before 1970 in range: -1 becomes 86399, shown as 23:59:59.
    const long long day = ((whole % 86400) + 86400) % 86400;
    char text[24];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld UTC", day / 3600, day / 60 % 60, day % 60);
    return text;
}

// Each series in `values` has exactly one entry per entry of `times`; render_svg_chart() relies on
// this when indexing.
struct Thinned {
    std::vector<double> times;
    std::vector<std::vector<double>> values;  // per series
};

Thinned thin(const Chart& chart) {
    Thinned thinned;
    const std::size_t points = chart.times.size();
    // Rounded up so that the buckets never exceed most_points: 1000 points go in pairs and leave
    // 500, and 721 leave 361, the last holding a single point.
    const std::size_t per_bucket = points <= most_points ? 1 : (points + most_points - 1) / most_points;
    thinned.values.resize(chart.series.size());
    for (std::size_t start = 0; start < points; start += per_bucket) {
        const std::size_t end = std::min(points, start + per_bucket);
        // A bucket is stamped with the time of its last point, so its bar reaches to the end of
        // the interval. Negative and non-finite times go to the start.
        const double time = chart.times[end - 1];
        thinned.times.push_back(std::isfinite(time) ? std::max(time, 0.0) : 0.0);
        for (std::size_t which = 0; which < chart.series.size(); ++which) {
            const std::vector<double>& values = chart.series[which].values;
            double kept = 0;
            std::size_t counted = 0;
            // A series may be shorter than `times`: missing values are left out of the mean,
            // unlike NaN readings, which count as zeros. A bucket without values stays 0.
            for (std::size_t at = start; at < end && at < values.size(); ++at) {
                // No reading is drawn as zero.
                const double value = std::isnan(values[at]) ? 0.0 : values[at];
                kept = chart.style == Chart::Style::bars ? std::max(kept, value) : kept + value;
                ++counted;
            }
            if (chart.style == Chart::Style::lines && counted > 0) kept /= static_cast<double>(counted);
            // Adding infinities of opposite sign gives NaN, which must not reach the coordinates.
            thinned.values[which].push_back(std::isnan(kept) ? 0.0 : kept);
        }
    }
    return thinned;
}

}  // namespace

std::string render_svg_chart(const Chart& chart) {
    const Thinned data = thin(chart);
    const double plot_width = chart_width - left_margin - right_margin;
    const double plot_height = chart_height - top_margin - bottom_margin;
    double span = 1e-9;
    for (const double time : data.times) span = std::max(span, time);
    double highest = 0;
    for (const auto& values : data.values)
        for (const double value : values)
            if (std::isfinite(value)) highest = std::max(highest, value);
    const Axis axis = value_axis(highest, chart.counts);
    const auto x_of = [&](double time) { return left_margin + plot_width * std::clamp(time / span, 0.0, 1.0); };
    const auto y_of = [&](double value) {
        return top_margin + plot_height * (1 - std::clamp(value / axis.top, 0.0, 1.0));
    };
    const bool clock = std::isfinite(chart.start_utc) && chart.start_utc >= 0 && chart.start_utc < 1e11;

    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + number(chart_width) + " " + number(chart_height) +
                      "\" role=\"img\" aria-label=\"" + html_escape(chart.title) + "\"><title>" +
                      html_escape(chart.title) + "</title>";
    // Grid and value axis.
    for (int tick = 0; tick <= axis.ticks; ++tick) {
        const double value = axis.step * tick;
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
    // Time axis: time since the start, and the time of day at both ends. A
    // chart with no interval has no time to show, rather than a made-up span.
    const double t_step = time_step(span);
    const int time_ticks =
        data.times.empty() ? -1 : std::clamp(static_cast<int>(std::floor(span / t_step * (1 + 1e-9))), 0, 12);
    const std::string time_row = number(chart_height - bottom_margin + 16);
    for (int tick = 0; tick <= time_ticks; ++tick)
        svg += "<text class=\"tick\" x=\"" + number(x_of(t_step * tick)) + "\" y=\"" + time_row +
               "\" text-anchor=\"middle\">" + time_label(t_step * tick, span) + "</text>";
    if (clock && !data.times.empty()) {
        const std::string clock_row = number(chart_height - bottom_margin + 32);
        svg += "<text class=\"tick clock\" x=\"" + number(left_margin) + "\" y=\"" + clock_row +
               "\" text-anchor=\"start\">" + utc_clock(chart.start_utc) + "</text>";
        svg += "<text class=\"tick clock\" x=\"" + number(chart_width - right_margin) + "\" y=\"" + clock_row +
               "\" text-anchor=\"end\">" + utc_clock(chart.start_utc + span) + "</text>";
    }
    svg += "<line class=\"axis\" x1=\"" + number(left_margin) + "\" x2=\"" + number(chart_width - right_margin) +
           "\" y1=\"" + number(y_of(0)) + "\" y2=\"" + number(y_of(0)) + "\"/>";

    if (data.times.empty()) {
        svg += "<text class=\"empty\" x=\"" + number(left_margin + plot_width / 2) + "\" y=\"" +
               number(top_margin + plot_height / 2) + "\" text-anchor=\"middle\">no intervals recorded</text>";
    } else if (chart.style == Chart::Style::lines) {
        for (std::size_t which = 0; which < chart.series.size(); ++which) {
            std::string points;
            // A run that ended within its first interval (a device that hung
            // early) has one point: its value holds over that interval, from
            // the start, as a line rather than an invisible dot.
            if (data.times.size() == 1) points = number(x_of(0)) + "," + number(y_of(data.values[which][0])) + " ";
            for (std::size_t at = 0; at < data.times.size(); ++at)
                points += number(x_of(data.times[at])) + "," + number(y_of(data.values[which][at])) + " ";
            svg += "<polyline class=\"series\" fill=\"none\" stroke=\"" + html_escape(chart.series[which].colour) +
                   "\" points=\"" + points + "\"><title>" + html_escape(chart.series[which].name) +
                   "</title></polyline>";
            if (data.times.size() > most_marked_points) continue;
            for (std::size_t at = 0; at < data.times.size(); ++at)
                svg += "<circle class=\"point\" fill=\"" + html_escape(chart.series[which].colour) + "\" cx=\"" +
                       number(x_of(data.times[at])) + "\" cy=\"" + number(y_of(data.values[which][at])) +
                       "\" r=\"3.5\"><title>" + html_escape(chart.series[which].name) + ": " +
                       number(data.values[which][at]) + " at " + time_label(data.times[at], span) +
                       (clock ? " (" + utc_clock(chart.start_utc + data.times[at]) + ")" : "") + "</title></circle>";
        }
    } else {
        // Each interval's bars side by side, between its start and its end.
        const std::size_t series = std::max<std::size_t>(1, chart.series.size());
        for (std::size_t at = 0; at < data.times.size(); ++at) {
            const double start = at == 0 ? 0 : data.times[at - 1];
            const double slot = (x_of(data.times[at]) - x_of(start)) / static_cast<double>(series);
            const std::string when = " by " + time_label(data.times[at], span) +
                                     (clock ? " (" + utc_clock(chart.start_utc + data.times[at]) + ")" : "");
            for (std::size_t which = 0; which < chart.series.size(); ++which) {
                const double value = data.values[which][at];
                if (!(value > 0)) continue;
                svg += "<rect class=\"bar\" fill=\"" + html_escape(chart.series[which].colour) + "\" x=\"" +
                       number(x_of(start) + slot * static_cast<double>(which)) + "\" y=\"" + number(y_of(value)) +
                       "\" width=\"" + number(std::max(slot, 0.5)) + "\" height=\"" +
                       number(y_of(0) - y_of(value)) + "\"><title>" + html_escape(chart.series[which].name) + ": " +
                       number(value) + when + "</title></rect>";
            }
        }
    }
    svg += "</svg>";
    return svg;
}

}  // namespace artifact_scan
