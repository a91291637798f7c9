// SPDX-License-Identifier: MIT
// The report's per-interval series: merged in pairs as it fills, so it stays
// within its bound and still covers the whole run with every count, over a
// simulated week of 0.1 s intervals fed in directly.
#include "outcome/bounded_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "outcome/device_outcome.h"

namespace tool_test {
namespace {

using artifact_scan::BoundedSeries;
using artifact_scan::IntervalStats;
using artifact_scan::Totals;

// The index-th interval of `seconds`, with counts that differ from one
// interval to the next and a temperature reading that rises with the index.
IntervalStats interval(std::uint64_t index, double seconds) {
    IntervalStats stats;
    stats.end_seconds = static_cast<double>(index + 1) * seconds;
    stats.seconds = seconds;
    stats.added = {6 + index % 5, index % 977 == 0 ? 1u : 0u, index % 977 == 0 ? 40 + index % 13 : 0,
                   index % 3 == 0 ? 1u : 0u, index % 100'003 == 0 ? 1u : 0u};
    stats.sensors = {{"temp1", "edge", "C", static_cast<double>(index)}};
    return stats;
}

void add(Totals& sum, const Totals& more) {
    sum.frames += more.frames;
    sum.gpu_error_frames += more.gpu_error_frames;
    sum.gpu_error_pixels += more.gpu_error_pixels;
    sum.injected_frames += more.injected_frames;
    sum.scanner_faults += more.scanner_faults;
}

void expect_same(const Totals& actual, const Totals& expected) {
    EXPECT_EQ(actual.frames, expected.frames);
    EXPECT_EQ(actual.gpu_error_frames, expected.gpu_error_frames);
    EXPECT_EQ(actual.gpu_error_pixels, expected.gpu_error_pixels);
    EXPECT_EQ(actual.injected_frames, expected.injected_frames);
    EXPECT_EQ(actual.scanner_faults, expected.scanner_faults);
}

TEST(BoundedSeries, AWeekOfTenthSecondIntervalsStaysWithinTheBoundAndCoversTheRun) {
    constexpr double step = 0.1;
    constexpr std::uint64_t week = 7 * 24 * 3600 * 10;  // 6,048,000 intervals
    BoundedSeries<IntervalStats> series;
    Totals fed;
    std::size_t most_points = 0;
    for (std::uint64_t index = 0; index < week; ++index) {
        const IntervalStats stats = interval(index, step);
        add(fed, stats.added);
        series.push_back(stats);
        most_points = std::max(most_points, series.size());
    }
    EXPECT_LE(most_points, artifact_scan::series_point_bound);
    EXPECT_GE(series.size(), artifact_scan::series_point_bound / 2) << "no more merged than needed";

    Totals kept;
    double start = 0;
    const std::vector<IntervalStats>& points = series.points();
    const double point_seconds = step * static_cast<double>(series.intervals_per_point());
    for (std::size_t index = 0; index < points.size(); ++index) {
        SCOPED_TRACE(index);
        add(kept, points[index].added);
        EXPECT_NEAR(points[index].end_seconds - points[index].seconds, start, 1e-6) << "no gap, no overlap";
        if (index + 1 < points.size()) {
            EXPECT_NEAR(points[index].seconds, point_seconds, 1e-6);
        }
        start = points[index].end_seconds;
    }
    expect_same(kept, fed);
    EXPECT_NEAR(points.back().end_seconds, static_cast<double>(week) * step, 1e-6);
    ASSERT_EQ(points.back().sensors.size(), 1u);
    EXPECT_EQ(points.back().sensors[0].value, static_cast<double>(week - 1)) << "the reading at the end";
}

TEST(BoundedSeries, MergesInPairsWhenFullAndGathersTwiceAsManyFromThen) {
    // Each interval counts one frame, so a point's frames are the intervals in it.
    struct Case {
        std::uint64_t intervals;
        std::vector<std::uint64_t> frames_per_point;
    };
    const Case cases[] = {{3, {1, 1, 1}},       {4, {1, 1, 1, 1}},     {5, {2, 2, 1}},
                          {8, {2, 2, 2, 2}},    {9, {4, 4, 1}},        {15, {4, 4, 4, 3}},
                          {17, {8, 8, 1}}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.intervals);
        BoundedSeries<IntervalStats> series(4);
        for (std::uint64_t index = 0; index < test.intervals; ++index) {
            IntervalStats stats = interval(index, 1);
            stats.added = {1, 0, 0, 0, 0};
            series.push_back(stats);
        }
        std::vector<std::uint64_t> frames;
        for (const IntervalStats& point : series.points()) frames.push_back(point.added.frames);
        EXPECT_EQ(frames, test.frames_per_point);
        EXPECT_EQ(series.points().back().end_seconds, static_cast<double>(test.intervals));
    }
}

// The stress run takes its last point back to join a short rest of the run
// onto it; the replacement stands as it is, and the next interval starts a
// point of its own.
TEST(BoundedSeries, APointTakenBackAndReplacedStandsAsItIs) {
    BoundedSeries<IntervalStats> series(4);
    for (std::uint64_t index = 0; index < 6; ++index) series.push_back(interval(index, 1));  // 2 + 2 + 2
    IntervalStats last = series.back();
    series.pop_back();
    last.end_seconds += 0.2;
    last.seconds += 0.2;
    series.push_back(last);
    ASSERT_EQ(series.size(), 3u);
    EXPECT_DOUBLE_EQ(series.back().seconds, 2.2);
    series.push_back(interval(6, 1));
    EXPECT_EQ(series.size(), 4u);
}

}  // namespace
}  // namespace tool_test
