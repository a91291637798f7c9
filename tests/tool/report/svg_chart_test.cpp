// SPDX-License-Identifier: MIT
// The charts of the page: their axes read as counts and times should, and
// no value a report can hold makes them endless.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>

#include "report/svg_chart.h"

namespace {

using artifact_scan::Chart;

// The value axis's tick labels, bottom to top.
std::vector<std::string> value_ticks(const std::string& svg) {
    // Only tick texts anchored at their end are taken, so tick labels with another anchor are left
    // out. The one capture group is the text between the tags, and matches come in the order the
    // chart writes them.
    static const std::regex tick(R"(<text class="tick" [^>]*text-anchor="end"[^>]*>([^<]*)</text>)");
    std::vector<std::string> labels;
    for (auto match = std::sregex_iterator(svg.begin(), svg.end(), tick); match != std::sregex_iterator(); ++match)
        labels.push_back((*match)[1]);
    return labels;
}

Chart chart_of(Chart::Style style, std::vector<double> values, bool counts = false) {
    Chart chart;
    chart.id = "chart";
    chart.title = "values";
    chart.style = style;
    chart.counts = counts;
    // The times are 1, 2, 3 and so on, one for each value, so the number of points always matches
    // the number of values.
    for (std::size_t at = 0; at < values.size(); ++at) chart.times.push_back(static_cast<double>(at + 1));
    chart.series.push_back({"series", "#000", std::move(values)});
    return chart;
}

TEST(SvgChart, ExtremeValuesGiveAFewTicksAndFiniteCoordinates) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double value;
    };
    // Each value is put between 1 and 2, so the axis has to cope with an extreme next to ordinary
    // readings, in both styles and with counts on and off.
    const Case cases[] = {
        {"near the largest double", 1.7e308},     {"the largest double", std::numeric_limits<double>::max()},
        {"a subnormal", 1e-323},                  {"the smallest subnormal", 5e-324},
        {"infinity", infinity},                   {"minus infinity", -infinity},
        {"not a number", std::nan("")},           {"negative", -5},
    };
    for (const Case& test : cases)
        for (const Chart::Style style : {Chart::Style::lines, Chart::Style::bars})
            for (const bool counts : {false, true}) {
                SCOPED_TRACE(std::string(test.name) + (style == Chart::Style::bars ? ", bars" : ", lines") +
                             (counts ? ", counts" : ""));
                const std::string svg = artifact_scan::render_svg_chart(chart_of(style, {1, test.value, 2}, counts));
                const auto ticks = value_ticks(svg);
                EXPECT_GE(ticks.size(), 2u);
                EXPECT_LE(ticks.size(), 10u);
                // The size bound catches output that grows with the value. Near 1.7e308, adding a
                // small step leaves a double unchanged, so a loop that walks the axis that way
                // would not end.
                EXPECT_LT(svg.size(), 8000u);
                // Every coordinate is a number a browser draws.
                static const std::regex attribute(R"re(="[^"]*(nan|inf)[^"]*")re");
                // The pattern needs an opening quote after an equals sign, so it looks at
                // attribute values and not at the text between tags.
                EXPECT_FALSE(std::regex_search(svg, attribute)) << svg;
            }
    // The times a report holds are as untrusted as its values.
    Chart timeless = chart_of(Chart::Style::bars, {1, 2, 3}, true);
    // Three times for three values keep the chart well formed; only their size is extreme.
    timeless.times = {std::nan(""), infinity, 1.7e308};
    const std::string svg = artifact_scan::render_svg_chart(timeless);
    EXPECT_LT(svg.size(), 8000u);
}

TEST(SvgChart, CountsTickInWholeNumbers) {
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<std::string> ticks;
    };
    // All zeros must still give an axis from 0 to 1. A peak of 140 gives steps of 50 that run on
    // to 150, the first step above it.
    const Case cases[] = {
        {"nothing found", {0, 0, 0}, {"0", "1"}},
        {"one frame", {0, 1, 0}, {"0", "1"}},
        {"three frames", {3, 0, 1}, {"0", "1", "2", "3"}},
        {"hundreds", {0, 140, 0}, {"0", "50", "100", "150"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(value_ticks(artifact_scan::render_svg_chart(chart_of(Chart::Style::bars, test.values, true))),
                  test.ticks);
    }
    // Readings keep their fractions.
    const auto ticks = value_ticks(artifact_scan::render_svg_chart(chart_of(Chart::Style::lines, {0.2, 0.7, 0.4})));
    // Counts are off by default here, so the label 0.2 may appear.
    EXPECT_NE(std::find(ticks.begin(), ticks.end(), "0.2"), ticks.end());
}

TEST(SvgChart, TheTimeOfDayInUtcShowsAtBothEndsAndOnEachBar) {
    Chart chart = chart_of(Chart::Style::bars, {0, 2, 0, 0}, true);
    // The four values lie at 1 to 4 seconds after the start, so the axis ends at 17 + 4 = 21
    // seconds past the minute, and the count of 2 at time 2 falls on 10:28:19.
    chart.start_utc = 1798108097;  // 2026-12-24 10:28:17 UTC
    const std::string svg = artifact_scan::render_svg_chart(chart);
    EXPECT_NE(svg.find(">10:28:17 UTC</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">10:28:21 UTC</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("series: 2 by 2 s (10:28:19 UTC)</title>"), std::string::npos) << svg;
    // Without a known start, times are relative only.
    EXPECT_EQ(artifact_scan::render_svg_chart(chart_of(Chart::Style::bars, {0, 2}, true)).find("UTC"),
              std::string::npos);
}

// A device that hung before its first interval ended has one interval, the
// partial one up to its last frame: drawn across that interval on an axis of
// its own length. A device with none shows no made-up times.
TEST(SvgChart, OneIntervalIsDrawnAcrossItAndNoneShowsNoTimes) {
    static const std::regex polyline(R"re(<polyline [^>]*points="([^"]*)")re");
    static const std::regex time_tick(R"(<text class="tick" [^>]*text-anchor="middle">([^<]*)</text>)");
    struct Case {
        const char* name;
        std::vector<double> times;
        std::size_t line_points;  // of the frame rate's line
        const char* last_time;    // the last label of the time axis; empty for none
    };
    const Case cases[] = {
        {"only the partial interval", {0.0046}, 2, "0.004 s"},
        {"two intervals", {10, 12.5}, 2, "10 s"},
        {"none", {}, 0, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Chart chart = chart_of(Chart::Style::lines, std::vector<double>(test.times.size(), 3800));
        chart.times = test.times;
        chart.start_utc = 1798108097;
        const std::string svg = artifact_scan::render_svg_chart(chart);
        std::smatch line;
        if (test.line_points == 0) {
            EXPECT_FALSE(std::regex_search(svg, line, polyline)) << svg;
            EXPECT_NE(svg.find("no intervals recorded"), std::string::npos);
        } else {
            ASSERT_TRUE(std::regex_search(svg, line, polyline)) << svg;
            std::istringstream points(line[1].str());
            std::size_t count = 0;
            for (std::string point; points >> point;) ++count;
            EXPECT_EQ(count, test.line_points) << line[1];
        }
        std::vector<std::string> times;
        for (auto match = std::sregex_iterator(svg.begin(), svg.end(), time_tick); match != std::sregex_iterator(); ++match)
            times.push_back((*match)[1]);
        EXPECT_EQ(times.empty() ? std::string() : times.back(), test.last_time) << svg;
        EXPECT_EQ(svg.find("UTC") != std::string::npos, !test.times.empty()) << "clock times only for a run that has times";
    }
}

// A line's points are dots too while there are few of them, so that one
// interval (a run that ended within it, even at its very start, where the
// line has no length) still shows its value; a long run's line stands alone.
TEST(SvgChart, AShortRunsPointsAreDotsAndOneIntervalIsADotThatShows) {
    static const std::regex point(R"re(<circle class="point" fill="#000" cx="([^"]*)" cy="([^"]*)" r="([^"]*)">)re");
    struct Case {
        const char* name;
        Chart::Style style;
        std::vector<double> times;
        std::size_t dots;
    };
    const Case cases[] = {
        {"one interval", Chart::Style::lines, {2.5}, 1},
        {"one interval that ended at the start", Chart::Style::lines, {0}, 1},
        {"a few intervals", Chart::Style::lines, {1, 2, 3}, 3},
        {"as many as are marked", Chart::Style::lines, std::vector<double>(12, 1), 12},
        {"one more than that", Chart::Style::lines, std::vector<double>(13, 1), 0},
        {"bars, which show as they are", Chart::Style::bars, {2.5}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Chart chart = chart_of(test.style, std::vector<double>(test.times.size(), 35));
        if (test.times.size() <= 3) chart.times = test.times;
        const std::string svg = artifact_scan::render_svg_chart(chart);
        std::size_t dots = 0;
        for (auto match = std::sregex_iterator(svg.begin(), svg.end(), point); match != std::sregex_iterator(); ++match) {
            ++dots;
            // Inside the plot (58 to 690 across), at the value's height: 35
            // on an axis of 0 to 40 that runs from 186 up to 12.
            const double x = std::stod((*match)[1]);
            EXPECT_GE(x, 58);
            EXPECT_LE(x, 690);
            EXPECT_NEAR(std::stod((*match)[2]), 186 - 174 * 35.0 / 40, 0.01);
            EXPECT_GE(std::stod((*match)[3]), 3) << "big enough to see";
        }
        EXPECT_EQ(dots, test.dots) << svg;
    }
}

}  // namespace
