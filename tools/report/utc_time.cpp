// SPDX-License-Identifier: MIT
// Moments in UTC, read and written without the C library's time zone.

#include "report/utc_time.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace artifact_scan {

namespace {

// Days since 1970 of a civil date, and back (proleptic Gregorian), by eras
// of 400 years, so that no time zone or locale of the machine that draws the
// page changes a time.
long long days_from_civil(long long year, unsigned month, unsigned day) {
    // Counting years from March puts the leap day last, so January and February belong to the year
    // before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so a negative year is shifted by 399 first to round down:
    // year -1 falls in era -1, not 0.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long of_era = year - era * 400;
    // Days since 1 March: 1 May has month index 2, and (153 * 2 + 2) / 5 gives 61, the length of
    // March and April.
    const long long of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
    // An era has 146097 days, and 719468 is the day count from 0000-03-01 to 1970-01-01, which
    // therefore comes out as 0.
    return era * 146097 + of_cycle - 719468;
}

struct CivilDate {
    long long year;
    unsigned month;
    unsigned day;
};

CivilDate civil_from_days(long long days) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long of_cycle = days - era * 146097;
    // Leap days are taken out before dividing by 365. Without that, the era's last day, 146096,
    // would give year 400 instead of 399.
    const long long of_era = (of_cycle - of_cycle / 1460 + of_cycle / 36524 - of_cycle / 146096) / 365;
    const long long of_year = of_cycle - (365 * of_era + of_era / 4 - of_era / 100);
    const long long month_index = (5 * of_year + 2) / 153;
    const auto day = static_cast<unsigned>(of_year - (153 * month_index + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
    return {of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

double utc_seconds(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int read = 0;
    // %n stores how many characters were read and does not add to the result, so a full match is
    // 6. Second 60 is let through and counts as the next minute's first.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &read) !=
            6 ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nan("");
    std::size_t at = static_cast<std::size_t>(read);
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        const std::size_t digits = ++at;
        for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
        // A point needs at least one digit after it, so "17.Z" is refused.
        if (at == digits) return std::nan("");
    }
    // The Z must be the very last character; the length test comes first and keeps the index in
    // bounds.
    if (at + 1 != text.size() || text[at] != 'Z') return std::nan("");
    const auto days = static_cast<double>(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
    return days * 86400 + hour * 3600 + minute * 60 + second + fraction;
}

std::string utc_date_time(double seconds) {
    // 253402300800: 10000-01-01, past which the year has five digits.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 253402300800.0) return "";
    // The range check has ruled out negative values, so the plain / and % below split day and time
    // correctly.
    const auto whole = static_cast<long long>(std::floor(seconds));
    const CivilDate date = civil_from_days(whole / 86400);
    const long long of_day = whole % 86400;
    char text[32];
    // For example, 37697 seconds into the day prints as 10:28:17.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld", date.year, date.month, date.day,
                  of_day / 3600, of_day / 60 % 60, of_day % 60);
    return text;
}

}  // namespace artifact_scan
