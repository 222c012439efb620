/*
 * Tests how the time value of a message, which may be ISO text, epoch seconds or something
 * unreadable, becomes display text or a number of seconds. Display keeps ISO times as written and
 * moves epoch values into the local zone, so the tests set a zone first wherever that matters.
 * Input that cannot be read is shown unchanged by the formatter and gives no value in the
 * conversion to seconds.
 */
#include "ui/chat/timestamps.h"

#include "support/local_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace pellix {
namespace {

using test::LocalZone;

// 11, 12 and 13 take "th" although they end in 1, 2 and 3, while 21, 22 and 23 follow their last
// digit.
TEST(ChatTimestamps, DaySuffixes) {
    struct Case {
        int day;
        const char* expected;
    } cases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {10, "10th"}, {11, "11th"},
                 {12, "12th"}, {13, "13th"}, {21, "21st"}, {22, "22nd"}, {23, "23rd"}, {31, "31st"}};
    for (const auto& c : cases) EXPECT_EQ(get_day_with_suffix(c.day), c.expected) << c.day;
}

TEST(ChatTimestamps, FormatsEveryKindOfTimeValue) {
    // Five hours behind UTC, no daylight saving: epoch values visibly move.
    LocalZone zone("EST5");
    struct Case {
        const char* name;
        Json value;
        const char* expected;
    } cases[] = {
        {"ISO afternoon", "2026-03-01T15:04:05", "Sunday, March 1st, 2026 at 3:04 PM"},
        {"ISO just after midnight, with fraction", "2026-03-11T00:05:00.250000",
         "Wednesday, March 11th, 2026 at 12:05 AM"},
        {"ISO noon", "2026-03-12T12:00:00", "Thursday, March 12th, 2026 at 12:00 PM"},
        {"day 22", "2026-03-22T09:07:00", "Sunday, March 22nd, 2026 at 9:07 AM"},
        {"day 23", "2026-03-23T23:59:59", "Monday, March 23rd, 2026 at 11:59 PM"},
        {"ISO with a zone is shown as written", "2026-03-01T15:04:05+09:00", "Sunday, March 1st, 2026 at 3:04 PM"},
        {"ISO with a space and minutes only", "2024-02-29 07:30", "Thursday, February 29th, 2024 at 7:30 AM"},
        {"ISO date only", "2026-12-25", "Friday, December 25th, 2026 at 12:00 AM"},
        {"digit text is epoch seconds in local time", "86400", "Thursday, January 1st, 1970 at 7:00 PM"},
        {"number is epoch seconds in local time", 86400, "Thursday, January 1st, 1970 at 7:00 PM"},
        {"fractional number", 1772395445.75, "Sunday, March 1st, 2026 at 3:04 PM"},
        {"unreadable text", "yesterday", "yesterday"},
        {"empty text", "", ""},
        {"no such day", "2026-02-29T10:00:00", "2026-02-29T10:00:00"},
        {"hour 24", "2026-03-01T24:00:00", "2026-03-01T24:00:00"},
        {"trailing rubbish", "2026-03-01T15:04:05abc", "2026-03-01T15:04:05abc"},
        {"epoch beyond year 9999", 1e15, "1e+15"},
        {"neither number nor text", Json(), "null"},
    };
    // Epoch 86400 is midnight UTC on January 2nd, and five hours back gives 7 PM on January 1st.
    // Impossible dates, hour 24 and trailing characters make the whole text unreadable, so it is
    // returned as is. A number too large for a date, and null, come out as their JSON text.
    for (const auto& c : cases) EXPECT_EQ(format_timestamp(c.value), c.expected) << c.name;
}

TEST(ChatTimestamps, EpochValuesFollowTheLocalZone) {
    // The same 86400 without an offset stays at midnight on January 2nd, so the shift in the test
    // above comes from the zone.
    LocalZone zone("UTC0");
    EXPECT_EQ(format_timestamp("86400"), "Friday, January 2nd, 1970 at 12:00 AM");
}

TEST(ChatTimestamps, TimeValueAsEpochSeconds) {
    LocalZone zone("EST5");
    struct Case {
        const char* name;
        Json value;
        std::optional<double> expected;
    } cases[] = {
        {"number unchanged", 1234.5, 1234.5},
        {"ISO without zone is local time", "1970-01-02T00:00:00", 86400 + 5 * 3600},
        {"ISO in UTC", "1970-01-02T00:00:00Z", 86400},
        {"ISO with offset and fraction", "1970-01-02T02:00:00.5+02:00", 86400.5},
        {"digit text is not an ISO time", "86400", std::nullopt},
        {"unreadable text", "soon", std::nullopt},
        {"null", Json(), std::nullopt},
    };
    // Midnight local time in EST5 is 05:00 UTC, so 86400 + 18000 = 104400. 02:00:00.5 at +02:00 is
    // 00:00:00.5 UTC, or 86400.5. Digit text is refused here, although format_timestamp reads it
    // as epoch seconds.
    for (const auto& c : cases) EXPECT_EQ(time_value_seconds(c.value), c.expected) << c.name;
}

}  // namespace
}  // namespace pellix
