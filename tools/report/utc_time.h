// SPDX-License-Identifier: MIT
// Moments in UTC: read as the report writes them, written as a kernel log is
// searched by.
#pragma once

#include <string>

namespace artifact_scan {

// Seconds since 1970 of an ISO 8601 UTC time as the report writes it,
// "2026-12-24T10:28:17Z" or to the millisecond "2026-12-24T10:28:17.125Z";
// not a number for anything else.
double utc_seconds(const std::string& text);

// A moment in seconds since 1970 as "2026-12-24 10:28:17" (UTC, whole
// seconds, rounded down): the form journalctl's --since and --until take.
// Empty for a moment that is not finite or not between the years 1970 and
// 9999.
std::string utc_date_time(double seconds);

}  // namespace artifact_scan
