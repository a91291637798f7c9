#pragma once

#include <string>

#include "report/report_page.h"

namespace artifact_scan {

// The chart as an inline SVG element that scales with the page: axes with
// round tick values, time along the bottom (seconds, minutes or hours as the
// run's length suits), lines or bars per series in their colours. Runs with
// more intervals than the chart has room for are thinned, keeping each
// bucket's mean for lines and its largest value for bars, so a single
// faulty interval never disappears.
std::string render_svg_chart(const Chart& chart);

}  // namespace artifact_scan
