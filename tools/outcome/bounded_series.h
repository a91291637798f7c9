// SPDX-License-Identifier: MIT
// How a report's series stays a few hundred kilobytes however long the run: points that merge
// in pairs whenever the series is full, so every point spans the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace artifact_scan {

struct IntervalStats;

// Joins `later` onto `earlier`, its neighbour before it: the time spans are
// joined, counts added, and gauges (the sensors) taken from the later, as
// they stand at the joined interval's end.
void merge_into(IntervalStats& earlier, const IntervalStats& later);

// The most points a series keeps: a report's series stays a few hundred
// kilobytes, however long the run.
inline constexpr std::size_t series_point_bound = 1024;

// A series of intervals that covers the whole run in at most `max_points`
// points. Each point gathers `intervals_per_point()` intervals in a row, 1
// at first; when the series is full, neighbouring points are merged in
// pairs and the points gather twice as many from then on. So a point spans
// the same time as any other (but the last, still gathering), the points
// never pass the bound, and the series always reaches from the run's start
// to its end. Merging goes through merge_into(Point&, const Point&).
template <class Point>
class BoundedSeries {
public:
    explicit BoundedSeries(std::size_t max_points = series_point_bound)
        : max_points_(max_points < 2 ? 2 : max_points & ~std::size_t{1}) {}

    // Appends one interval, the one after those added before.
    void push_back(const Point& interval) {
        if (!points_.empty() && last_intervals_ < intervals_per_point_) {
            merge_into(points_.back(), interval);
            ++last_intervals_;
            return;
        }
        if (points_.size() >= max_points_) halve();
        points_.push_back(interval);
        last_intervals_ = taken_back_ ? intervals_per_point_ : 1;
        taken_back_ = false;
    }
    // Takes the last point off, for a replacement: the next interval added
    // is that point, whatever it spans, and the one after starts a new one.
    void pop_back() {
        points_.pop_back();
        last_intervals_ = intervals_per_point_;
        taken_back_ = true;
    }

    Point& back() { return points_.back(); }
    bool empty() const { return points_.empty(); }
    std::size_t size() const { return points_.size(); }
    std::uint64_t intervals_per_point() const { return intervals_per_point_; }
    const std::vector<Point>& points() const { return points_; }
    operator const std::vector<Point>&() const { return points_; }

private:
    // Every point but the last holds a full count, and the count is even, so
    // the pairs merge evenly.
    void halve() {
        std::size_t kept = 0;
        for (std::size_t index = 0; index < points_.size(); index += 2, ++kept) {
            Point merged = std::move(points_[index]);
            if (index + 1 < points_.size()) merge_into(merged, points_[index + 1]);
            points_[kept] = std::move(merged);
        }
        points_.resize(kept);
        intervals_per_point_ *= 2;
        last_intervals_ = intervals_per_point_;
    }

    std::size_t max_points_;
    std::vector<Point> points_;
    std::uint64_t intervals_per_point_ = 1;
    std::uint64_t last_intervals_ = 0;  // intervals gathered in the last point
    bool taken_back_ = false;           // the last point was taken off for a replacement
};

}  // namespace artifact_scan
