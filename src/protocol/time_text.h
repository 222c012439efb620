// ISO 8601 date-time texts as the program writes them.
#pragma once

#include <chrono>
#include <string>

namespace pellix {

// "YYYY-MM-DDTHH:MM:SS.ffffff" in UTC or local time, without a zone; the dot
// and the microseconds are left out when the microseconds are zero.
std::string iso_time_text(std::chrono::system_clock::time_point t, bool utc);

}  // namespace pellix
