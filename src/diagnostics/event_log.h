// The event log: a size-capped file of JSON lines with notable events, sent
// along with diagnostic reports. Best effort: never throws, never shows
// anything. Safe to call from any thread.
#pragma once

#include "protocol/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

inline constexpr std::uintmax_t kEventLogCap = 2097152;
inline constexpr std::size_t kEventLogTail = 262144;

class EventLog {
public:
    using TimeSource = std::function<std::chrono::system_clock::time_point()>;

    // `path` is asked for on every event (it may create the logs folder).
    explicit EventLog(std::function<std::filesystem::path()> path, TimeSource now = {},
                      std::uintmax_t cap = kEventLogCap);

    // Appends one event; `extra`, when given, is a map of text values.
    void log(std::string_view level, std::string_view message, const std::optional<Json>& extra = std::nullopt) const;

private:
    std::function<std::filesystem::path()> path_;
    TimeSource now_;
    std::uintmax_t cap_;
};

// The program's event log in the per-user logs folder.
void log_event(std::string_view level, std::string_view message, const std::optional<Json>& extra = std::nullopt);

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" in UTC, without the fraction when the
// microseconds are zero.
std::string format_log_timestamp(std::chrono::system_clock::time_point t);

// The last `limit` bytes of the file as text (undecodable bytes replaced);
// empty when the file is missing or unreadable.
std::string read_log_tail(const std::filesystem::path& path, std::size_t limit = kEventLogTail);

}  // namespace pellix
