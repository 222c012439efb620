// The long English form in which chat lines show their time, and the
// reading of the time values that chat lines carry.
//
// A time value is what a history row keeps as its time: a number of seconds
// since the epoch, a text of digits meaning the same, or an ISO 8601 text
// such as "2026-03-01T15:04:05.250000" (own messages and most servers).
#pragma once

#include "protocol/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// "1st", "2nd", "3rd", "4th" ... "11th", "12th", "13th" ... "21st", "31st".
std::string get_day_with_suffix(int day);

// "Sunday, March 1st, 2026 at 3:04 PM". Numbers and digit texts are seconds
// since the epoch shown in local time; ISO texts are shown as written, any
// zone they carry ignored. A value that cannot be read is returned as text
// unchanged (a string without quotes, anything else in its JSON form).
std::string format_timestamp(const Json& time_value);

// The parts of an ISO 8601 date and time as written.
struct IsoDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    long microsecond = 0;
    // Offset from UTC in minutes when the text names a zone ("Z", "+02:00").
    std::optional<int> utc_offset_minutes;
};

// "YYYY-MM-DD", optionally followed by "T" or a space and "HH:MM", "HH:MM:SS"
// or "HH:MM:SS.fraction" (1 to 9 digits, kept to microseconds), optionally
// followed by "Z" or an offset "+HH:MM", "+HHMM" or "+HH". The fields are
// checked (month 1-12, a day the month has, hour 0-23, ...). Years 1-9999.
std::optional<IsoDateTime> parse_iso_date_time(std::string_view text);

// A time value as seconds since the epoch: a number as it is; a text read as
// ISO 8601, a value without a zone meaning local time. nullopt when it cannot
// be read (callers count that as "now").
std::optional<double> time_value_seconds(const Json& time_value);

}  // namespace pellix
