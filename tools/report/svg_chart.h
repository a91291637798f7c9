// SPDX-License-Identifier: MIT
// A chart of values over the run as an inline SVG element.
#pragma once

#include <string>

#include "report/report_page.h"

namespace artifact_scan {

// The chart as an inline SVG element that scales with the page: axes with
// round tick values (whole ones for counts), time along the bottom (seconds,
// minutes or hours as the run's length suits, and the wall-clock time in UTC
// at both ends and on each bar), lines or bars per series in their colours,
// the points of a short run's lines marked as dots (one interval: a dot).
// Whatever the values, even huge, tiny or not finite ones, the axes have a
// handful of ticks and the SVG stays small. Runs with
// more intervals than the chart has room for are thinned, keeping each
// bucket's mean for lines and its largest value for bars, so a single
// faulty interval never disappears.
std::string render_svg_chart(const Chart& chart);

}  // namespace artifact_scan
