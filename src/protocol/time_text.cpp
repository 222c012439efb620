/*
 * Formats a time point as date-time text, splitting it into whole seconds for the calendar and
 * microseconds for the fraction.
 */
#include "protocol/time_text.h"

#include <cstdio>
#include <ctime>

namespace pellix {

std::string iso_time_text(std::chrono::system_clock::time_point t, bool utc) {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    auto secs = us / 1000000;
    auto frac = us % 1000000;
    // Division truncates toward zero, so times before 1970 borrow a second: -1 microsecond becomes
    // second -1 and 999999, not a negative fraction.
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (utc)
        gmtime_r(&tt, &tm);
    else
        localtime_r(&tt, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (frac != 0) {
        char f[16];
        std::snprintf(f, sizeof f, ".%06lld", static_cast<long long>(frac));
        out += f;
    }
    return out;
}

}  // namespace pellix
