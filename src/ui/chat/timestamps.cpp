/*
 * Turns the JSON time value of a message into a readable line or into epoch seconds. Numbers count
 * as epoch seconds, and strings are read as ISO dates by a parser that both conversions share;
 * format_timestamp also takes decimal strings. Epoch values are shown in the system's local time,
 * an ISO string with the clock time written in it. The small readers move a shared position
 * forward only when they succeed, so optional parts can be tried one after another.
 */
#include "ui/chat/timestamps.h"

#include "config/values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace pellix {
namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table directly.
int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(int y, int m, int d) {
    // January and February count as months of the year before, which puts the leap day at the very
    // end of the counted year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to round down to
    // their 400-year era.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days. For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306
    // and doe 135080; 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// 0 = Sunday.
int weekday_of(int y, int m, int d) {
    long long days = days_from_civil(y, m, d);
    // Adding 7 keeps the remainder from going negative before 1970: day -1 gives -1 + 7 + 4 = 10,
    // and 10 % 7 = 3, a Wednesday.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

std::string long_form(int year, int month, int day, int weekday, int hour, int minute) {
    // Hours 0 and 12 both read as 12, so 0:05 becomes 12:05 AM and 13:05 becomes 1:05 PM.
    int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    char tail[64];
    std::snprintf(tail, sizeof tail, ", %04d at %d:%02d %s", year, hour12, minute, hour < 12 ? "AM" : "PM");
    return std::string(kWeekdays[weekday]) + ", " + kMonths[month - 1] + " " + get_day_with_suffix(day) + tail;
}

// Epoch seconds in local time; nullopt outside the years 1-9999 or when the
// system cannot convert them.
std::optional<std::string> format_epoch(double seconds) {
    // NaN would slip through both range comparisons below and reach the time_t cast.
    if (!std::isfinite(seconds)) return std::nullopt;
    // Rounds down rather than toward zero, so -0.5 belongs to the second before the epoch.
    const double whole = std::floor(seconds);
    // Far outside the years 1-9999 either way; keeps time_t from overflowing.
    if (whole < -70'000'000'000.0 || whole > 260'000'000'000.0) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    int year = tm.tm_year + 1900;
    if (year < 1 || year > 9999) return std::nullopt;
    return long_form(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min);
}

// "86400", " -5 ", "1.5": a plain decimal number.
std::optional<double> decimal_seconds(std::string_view text) {
    // The characters are checked by hand because strtod alone would also take exponents, hex and
    // "inf". "5." and ".5" pass; a lone "." or sign has no digit and fails.
    std::string s = trim_text(text);
    if (s.empty()) return std::nullopt;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    bool digits = false, dot = false;
    for (size_t j = i; j < s.size(); ++j) {
        if (std::isdigit(static_cast<unsigned char>(s[j]))) {
            digits = true;
        } else if (s[j] == '.' && !dot) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    return std::strtod(s.c_str(), nullptr);
}

// Reads exactly `n` digits at `pos`.
bool read_digits(std::string_view s, size_t& pos, size_t n, int& out) {
    // On failure both pos and out are left as they were.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool read_char(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

std::string get_day_with_suffix(int day) {
    const char* suffix = "th";
    int last_two = day % 100;
    // 11, 12 and 13 keep "th" although they end in 1, 2 and 3; 21 gives "21st" but 111 gives
    // "111th".
    if (last_two < 11 || last_two > 13) {
        switch (day % 10) {
            case 1: suffix = "st"; break;
            case 2: suffix = "nd"; break;
            case 3: suffix = "rd"; break;
            default: break;
        }
    }
    return std::to_string(day) + suffix;
}

std::optional<IsoDateTime> parse_iso_date_time(std::string_view s) {
    IsoDateTime r;
    size_t pos = 0;
    if (!read_digits(s, pos, 4, r.year) || !read_char(s, pos, '-') || !read_digits(s, pos, 2, r.month) ||
        !read_char(s, pos, '-') || !read_digits(s, pos, 2, r.day))
        return std::nullopt;
    // The month is tested before days_in_month uses it; the order of these conditions matters.
    if (r.year < 1 || r.month < 1 || r.month > 12 || r.day < 1 || r.day > days_in_month(r.year, r.month))
        return std::nullopt;
    // A date alone is complete; the time fields keep their initial values.
    if (pos == s.size()) return r;
    if (!read_char(s, pos, 'T') && !read_char(s, pos, ' ')) return std::nullopt;
    if (!read_digits(s, pos, 2, r.hour) || !read_char(s, pos, ':') || !read_digits(s, pos, 2, r.minute))
        return std::nullopt;
    if (read_char(s, pos, ':')) {
        if (!read_digits(s, pos, 2, r.second)) return std::nullopt;
        if (read_char(s, pos, '.') || read_char(s, pos, ',')) {
            size_t start = pos;
            long micro = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Digits past the sixth are still consumed and counted but dropped, so ".1234567"
                // gives 123456.
                if (pos - start < 6) micro = micro * 10 + (s[pos] - '0');
                ++pos;
            }
            size_t n = pos - start;
            if (n == 0 || n > 9) return std::nullopt;
            // Scales short fractions up to microseconds: ".5" has n = 1, and five multiplications
            // turn 5 into 500000.
            for (size_t k = n; k < 6; ++k) micro *= 10;
            r.microsecond = micro;
        }
    }
    if (r.hour > 23 || r.minute > 59 || r.second > 59) return std::nullopt;
    // A time without a zone is accepted with no offset assigned, and time_value_seconds then
    // treats it as local time.
    if (pos == s.size()) return r;
    if (read_char(s, pos, 'Z')) {
        r.utc_offset_minutes = 0;
    } else {
        int sign = 0;
        if (read_char(s, pos, '+'))
            sign = 1;
        else if (read_char(s, pos, '-'))
            sign = -1;
        else
            return std::nullopt;
        int oh = 0, om = 0;
        if (!read_digits(s, pos, 2, oh)) return std::nullopt;
        if (pos < s.size()) {
            // The colon is optional and its result ignored: "+05", "+0530" and "+05:30" all pass,
            // but "+05:" fails for lack of minutes.
            read_char(s, pos, ':');
            if (!read_digits(s, pos, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        // The sign covers hours and minutes together, so "-05:30" becomes -330.
        r.utc_offset_minutes = sign * (oh * 60 + om);
    }
    if (pos != s.size()) return std::nullopt;
    return r;
}

std::string format_timestamp(const Json& time_value) {
    std::optional<std::string> shown;
    if (time_value.is_number()) {
        shown = format_epoch(time_value.get<double>());
    } else if (time_value.is_string()) {
        const auto& text = time_value.get_ref<const std::string&>();
        // Decimal comes first, so "20240115" is read as seconds, while "2024-01-15" fails there at
        // its hyphen and goes on to the ISO parser.
        if (auto secs = decimal_seconds(text)) {
            shown = format_epoch(*secs);
        } else if (auto iso = parse_iso_date_time(text)) {
            // The offset is not applied here: "2024-01-15T13:05+02:00" shows as "Monday, January
            // 15th, 2024 at 1:05 PM".
            shown = long_form(iso->year, iso->month, iso->day, weekday_of(iso->year, iso->month, iso->day),
                              iso->hour, iso->minute);
        }
    }
    if (shown) return *shown;
    // What could not be formatted is still shown: a string unchanged, any other value as its JSON
    // text.
    return time_value.is_string() ? time_value.get<std::string>() : time_value.dump();
}

std::optional<double> time_value_seconds(const Json& time_value) {
    if (time_value.is_number()) {
        double v = time_value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (!time_value.is_string()) return std::nullopt;
    auto iso = parse_iso_date_time(time_value.get_ref<const std::string&>());
    if (!iso) return std::nullopt;
    const double fraction = iso->microsecond / 1e6;
    if (iso->utc_offset_minutes) {
        long long days = days_from_civil(iso->year, iso->month, iso->day);
        // Local time minus offset gives UTC: 01:00 at +02:00 on 1970-01-01 is 3600 - 7200 = -3600.
        long long secs = days * 86400 + iso->hour * 3600 + iso->minute * 60 + iso->second -
                         static_cast<long long>(*iso->utc_offset_minutes) * 60;
        return static_cast<double>(secs) + fraction;
    }
    std::tm tm{};
    tm.tm_year = iso->year - 1900;
    tm.tm_mon = iso->month - 1;
    tm.tm_mday = iso->day;
    tm.tm_hour = iso->hour;
    tm.tm_min = iso->minute;
    tm.tm_sec = iso->second;
    // A negative value makes mktime work out for itself whether daylight saving time applies on
    // that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime returns -1 for failure, but also for the real second before the epoch. That second
    // falls in local year 1969 or 1970, so -1 is accepted for those years.
    if (t == static_cast<std::time_t>(-1) && !(iso->year == 1969 || iso->year == 1970)) return std::nullopt;
    return static_cast<double>(t) + fraction;
}

}  // namespace pellix
